// Polyhedron completion: the polyhedron of a part from its triangle corners.
#pragma once

#include <cstdint>

#include "core/tmstring.h"
#include "mesh/corner.h"
#include "xgl/model.h"

// The polyhedron of 3n corners without its edges: build on the corner
// positions, then the face normals once more into a fresh array.
void buildpolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners);
// Fills the polyhedron from 3n corners (buildpolyhedron, then edges); true
// when the surface is open, why it is open goes to the report.
[[nodiscard]] bool makepolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners,
                                  const tmstring& name, tmreport& report);
