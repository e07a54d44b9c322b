// Mesh preparation: one part of an object (triangles of one material) becomes
// one tmxglmesh with a complete polyhedron and one patch of welded,
// interleaved vertices, triangle indices and one stitched strip.
#pragma once

#include <cstdint>

#include "core/tmstring.h"
#include "mesh/corner.h"
#include "xgl/model.h"

// Builds the mesh, appends it to the geometry list and returns true when its
// surface is open. corners holds 3 * ntriangles records.
bool preparemesh(tmxgllist<tmxglgeometry>& geometrylist, const mqocorner* corners,
                 const tmstring& partname, int32_t ntriangles, bool hastexture,
                 int32_t materialid);

// Fills the patch from ncorners corners; extra holds nextra arrays of three
// floats per corner (additional texture-coordinate sets).
void processmesh(tmxglpatch& patch, const mqocorner* corners, int32_t ncorners,
                 const float* const* extra, int32_t nextra, bool hasnormals,
                 bool hastexcoords, bool makestrips, bool stitch);
