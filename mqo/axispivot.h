// The hinge of a part: pivot and axis from its largest patch of
// forward-facing (+x) triangles.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vectors.h"
#include "xgl/model.h"

// False when no triangle faces forward; pivot and axis are then untouched.
bool axisandpivot(const tmpolyhedra& polyhedron, tmvector3f& pivot, tmvector3f& axis);

// The forward-facing triangles (face numbers, in face order) and, for each
// of them, the label of its patch: the smallest position in that list among
// the forward triangles connected to it through shared vertex indices.
void forwardpatches(const tmpolyhedra& polyhedron, std::vector<int32_t>& forward, std::vector<int32_t>& labels);
