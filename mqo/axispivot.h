// The hinge of a part: pivot and axis from its largest patch of
// forward-facing (+x) triangles.
#pragma once

#include "core/vectors.h"
#include "xgl/model.h"

// False when no triangle faces forward; pivot and axis are then untouched.
bool axisandpivot(const tmpolyhedra& polyhedron, tmvector3f& pivot, tmvector3f& axis);
