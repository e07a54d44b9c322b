// Mesh preparation: one part of an object (triangles of one material) becomes
// one tmxglmesh with a complete polyhedron and one patch of welded,
// interleaved vertices, triangle indices and one stitched strip.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "core/tmstring.h"
#include "mesh/corner.h"
#include "xgl/model.h"

// What the vertices of a patch carry, and its strip.
struct meshlayout {
    bool normals = true;     // a normal per vertex
    bool texcoords = false;  // texture coordinates per vertex
    bool strips = true;      // the strip step runs (its record is printed)
    bool stitch = true;      // it makes the one stitched strip of the patch
};

// Builds the mesh (normals, one stitched strip, texture coordinates as the
// layout says), appends it to the geometry list and returns true when its
// surface is open. corners holds 3 * ntriangles records. The report gets,
// in the order a user reads them, why the surface is open and then the
// part's record from processmesh. cornersread, when given, is called as
// soon as the corners are not read any more (as processmesh calls it): the
// caller may release them then.
[[nodiscard]] bool preparemesh(tmxgllist<tmxglgeometry>& geometrylist, const mqocorner* corners,
                               const tmstring& partname, int32_t ntriangles, const meshlayout& layout,
                               int32_t materialid, tmreport& report,
                               const std::function<void()>& cornersread = {});

// Fills the patch from ncorners corners; extra holds nextra arrays of three
// floats per corner (additional texture-coordinate sets). The report gets
// the part's record under "processmesh" (" (v=... (ok)") with the strip
// generator's lines where they arise. The vertices are laid out before the
// strip is made; cornersread, when given, is called in between, once
// neither the corners nor extra are read any more.
void processmesh(tmxglpatch& patch, const mqocorner* corners, int32_t ncorners,
                 const float* const* extra, int32_t nextra, const meshlayout& layout, tmreport& report,
                 const std::function<void()>& cornersread = {});

// The steps of processmesh, each reachable on its own (benchmarks);
// processmesh adds the record's pieces between them.
struct weldedmesh {
    std::vector<int32_t> firstcorner;  // per vertex: the corner that first had its key
    std::vector<int32_t> triangles;    // 3 vertex ids per kept triangle, sorted by sorted ids
    int32_t ndegenerate = 0;           // triangles dropped for two equal ids
};
// Welding, then the degenerate and the repeated triangles.
void weldandclean(const mqocorner* corners, int32_t ncorners, const float* const* extra, int32_t nsets,
                  weldedmesh& out);
// The strips of the triangle list (stripe) joined into one (stitchstrips):
// its length; out gets a buffer of 10 ids per triangle that holds it. The
// generator's lines go to the report.
int32_t stitchedstrip(int32_t nverts, int32_t ntriangles, const int32_t* triangles,
                      std::unique_ptr<int32_t[]>& out, tmreport& report);
// Vertex format, then the patch's counts and arrays: vertices, triangle
// indices and, unless strip is null, the strip's indices.
void layoutpatch(tmxglpatch& patch, const mqocorner* corners, const float* const* extra, int32_t nsets,
                 const meshlayout& layout, const weldedmesh& welded, const int32_t* strip, int32_t striplength,
                 tmreport& report);

// Stores n strip ids of indexsize bytes (2 or 4) into target. With 2-byte
// ids, every id above 65535 is reported under "processmesh" with its
// position and value, and its low 16 bits are stored.
void storestripindices(const int32_t* ids, int32_t n, int32_t indexsize, void* target, tmreport& report);
