// makepolyhedron: the mesh's polyhedron from its triangle corners.
#include <cstdint>
#include <new>
#include <vector>

#include "core/tmalloc.h"
#include "mesh/makepolyhedron.h"

// A remainder of one or two corners is dropped: 7 corners give 2 triangles and 6 points. Null
// corners or a negative count build an empty polyhedron.
void buildpolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners) {
    if (ncorners < 0 || !corners) ncorners = 0;
    const int32_t ntriangles = ncorners / 3;
    const int32_t npoints = ntriangles * 3;

    // A triangle soup: one point per corner, the identity index list.
    std::vector<tmvector3f> points(static_cast<size_t>(npoints));
    std::vector<uint32_t> indices(static_cast<size_t>(npoints));
    for (int32_t i = 0; i < npoints; ++i) {
        points[size_t(i)] = {corners[i].px, corners[i].py, corners[i].pz};
        indices[size_t(i)] = uint32_t(i);
    }
    polyhedron.build(points.data(), npoints, indices.data(), ntriangles, 4);

    // Face normals once more, into a fresh array.
    uint64_t bytes = uint64_t(polyhedron.nfaces > 0 ? polyhedron.nfaces : 0) * sizeof(tmvector3f);
    // The cast to 32 bits below would drop the high bits of a larger size and ask for too small a
    // block.
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    void* normals = tmalloc(uint32_t(bytes), "tmxglmesh::facenormals", tmfill::none);
    if (!normals) throw std::bad_alloc();
    // The old normals go only once the new block is there, so a failed allocation leaves the
    // polyhedron with the array it had.
    tmfree(polyhedron.facenormals);
    polyhedron.facenormals = static_cast<tmvector3f*>(normals);
    polyhedron.computefacenormals();
}

bool makepolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners, const tmstring& name,
                    tmreport& report) {
    // The edges come last, on the finished faces and normals.
    buildpolyhedron(polyhedron, corners, ncorners);
    return polyhedron.edges(name, report);
}
