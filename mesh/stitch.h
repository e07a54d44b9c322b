// Strip stitching and polyhedron completion.
#pragma once

#include <cstdint>

#include "core/tmstring.h"
#include "mesh/corner.h"
#include "xgl/model.h"

// Joins nstrips strips (each: length, ids) into one strip written to out;
// returns its length. Each strip keeps its parity, so every triangle keeps
// its winding.
int32_t stitchstrips(const int32_t* strips, int32_t nstrips, int32_t* out);

// The polyhedron of 3n corners without its edges: build on the corner
// positions, then the face normals once more into a fresh array.
void buildpolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners);
// Fills the polyhedron from 3n corners (buildpolyhedron, then edges); true
// when the surface is open.
bool makepolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners,
                    const tmstring& name);
