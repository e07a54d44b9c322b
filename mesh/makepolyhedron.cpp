// makepolyhedron: the mesh's polyhedron from its triangle corners.
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/tmalloc.h"
#include "mesh/makepolyhedron.h"

static_assert(offsetof(mqocorner, py) == offsetof(mqocorner, px) + sizeof(float) &&
                  offsetof(mqocorner, pz) == offsetof(mqocorner, px) + 2 * sizeof(float),
              "a corner's position is three consecutive floats");

void buildpolyhedron(tmpolyhedra& polyhedron, const mqocorner* corners, int32_t ncorners) {
    if (ncorners < 0 || !corners) ncorners = 0;
    // The corners' positions as they lie, one point per corner.
    polyhedron.buildsoup(corners ? &corners->px : nullptr, sizeof(mqocorner), ncorners / 3);

    // Face normals once more, into a fresh array.
    uint64_t bytes = uint64_t(polyhedron.nfaces > 0 ? polyhedron.nfaces : 0) * sizeof(tmvector3f);
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    void* normals = tmalloc(uint32_t(bytes), "tmxglmesh::facenormals", tmfill::none);
    if (!normals) throw std::bad_alloc();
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
