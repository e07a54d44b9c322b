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

// Fills the polyhedron from 3n corners (build, face normals, edges); true
// when the surface is open.
bool makepolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners,
                    const tmstring& name);
