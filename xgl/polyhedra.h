// The polyhedron of a mesh: points, triangle faces, face normals, edges and
// the derived figures (bounding sphere and box, mass properties).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "core/tmstring.h"
#include "core/vectors.h"

// Edge record: neighbour face (-1 if none), owning face, first and second vertex.
struct tmxgledge {
    int32_t neighbor;
    int32_t owner;
    int32_t v0;
    int32_t v1;
};

// What the closedness check of tmpolyhedra::edges counted: a surface is
// closed when found equals expected and no edge is open or repeated.
struct tmedgecounts {
    int32_t expected = 0;  // the edges of a closed surface of the faces: 3/2 per face
    int32_t found = 0;     // the distinct edges (vertex pairs) of the faces
    int32_t open = 0;      // distinct edges met by one face only
    int32_t repeated = 0;  // distinct edges met again in a direction they had (a third face, or a flipped one)
};

class tmpolyhedra {
public:
    tmpolyhedra() = default;
    tmpolyhedra(const tmpolyhedra&) = delete;
    tmpolyhedra& operator=(const tmpolyhedra&) = delete;
    ~tmpolyhedra();

    int32_t npoints = 0;
    int32_t nfaces = 0;
    int32_t nedges = 0;
    int32_t nindices = 0;
    int32_t nstripindices = 0;
    int32_t indexsize = 2;                  // bytes per stored index: 2 or 4
    tmvector3f* points = nullptr;           // npoints, tag "tmxglmesh::points"
    void* faceindices = nullptr;            // nindices of indexsize bytes
    void* facestripindices = nullptr;       // nstripindices of indexsize bytes
    tmvector3f* facenormals = nullptr;      // nfaces, tag "tmxglmesh::facenormals"
    tmxgledge* edgelist = nullptr;          // nedges, tag "tmpolyhedra::edges"
    uint8_t isopen = 1;
    tmedgecounts edgecounts;                // of the last edges() (not stored in the document)
    tmvector3d spherecentre = {0, 0, 0};
    double sphereradius = -1;               // negative: not computed

    // Face index i (0 .. nindices-1) whatever the index width.
    uint32_t faceindex(int32_t i) const {
        return indexsize == 2 ? static_cast<const uint16_t*>(faceindices)[i]
                              : static_cast<const uint32_t*>(faceindices)[i];
    }

    void allocate(int32_t npoints, int32_t nfaces, int32_t nindices);
    // Triangles: ntriangles * 3 indices of indexwidth bytes (2, or 4 for any
    // other value). Drops degenerate and repeated triangles, welds points.
    void build(const tmvector3f* points, int32_t npoints, const void* triangles,
               int32_t ntriangles, int32_t indexwidth);
    // The same for a triangle soup read where it lies: triangle t is points
    // 3t, 3t+1 and 3t+2, point i the three floats at byte i * stride of
    // points (inside a larger record, say). As build with those points and
    // the identity index list, without a copy of either.
    void buildsoup(const void* points, std::size_t stride, int32_t ntriangles);
    void computefacenormals();
    // Builds the edge list and sets isopen; true when open. Why the surface
    // is open goes to the report (under "tmxgl", where: the mesh name).
    [[nodiscard]] bool edges(const tmstring& meshname, tmreport& report);
    void resetsphere();
    void boundingsphere(tmvector3d& centre, double& radius);
    void boundingbox(tmvector3d& minimum, tmvector3d& maximum) const;
    void massproperties(double& volume, tmvector3d& centroid, tmmatrix3d& inertia) const;
    void transform(const tmmatrix4f& matrix);
};
