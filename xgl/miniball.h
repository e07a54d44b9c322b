// tmminiball: the smallest sphere enclosing a point set (move-to-front
// recursion with pivoting and an incremental basis, in float64).
#pragma once

#include <cstdint>

#include "core/vectors.h"

class tmminiball {
public:
    // Centre and radius of the smallest enclosing sphere of the points. With
    // no points the result is centre (0, 0, 0), radius 0, and false.
    static bool compute(const tmvector3f* points, int32_t npoints, tmvector3d& centre, double& radius);
};
