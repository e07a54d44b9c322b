// The geometry part of the model document: a "geometry" subtree per mesh
// (polyhedron and patches), then a "geometry_reference" subtree per
// reference, then a "geometry_virtual" subtree per virtual record.
#include <vector>

#include "platform/threads.h"
#include "xgl/nodes.h"
#include "xgl/writegeometry.h"

using namespace tmxglnodes;

namespace {

// Turns a negative count into 0; a plain cast would make -1 into 4294967295 elements.
uint32_t count(int32_t n) { return n > 0 ? uint32_t(n) : 0; }

// A polyhedron index array: its type follows the index size; any other
// index size writes no node.
void addpolyindices(tmfile_file& file, tmfilelink* parent, const char* name, int32_t indexsize, int32_t n,
                    const void* data) {
    // n counts indices, not bytes, so the same n is passed on for every width.
    switch (indexsize) {
    case 1: adduint8s(file, parent, name, count(n), static_cast<const uint8_t*>(data)); break;
    case 2: adduint16s(file, parent, name, count(n), static_cast<const uint16_t*>(data)); break;
    case 4: adduint32s(file, parent, name, count(n), static_cast<const uint32_t*>(data)); break;
    default: break;
    }
}

// A patch index array: vecnuint16 for 2-byte indices, else vecnuint32. One-byte
// indices are widened; an array of any other width cannot be read and is
// written empty.
void addpatchindices(tmfile_file& file, tmfilelink* parent, const char* name, int32_t indexsize, int32_t n,
                     const void* data, std::vector<uint32_t>& scratch) {
    // Only widths that addpolyindices has a case for are passed on, so its default branch is not
    // reached from here.
    if (indexsize == 2 || indexsize == 4) {
        addpolyindices(file, parent, name, indexsize, n, data);
    } else if (indexsize == 1 && data) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // Copies each byte into a 32-bit word, replacing whatever scratch held before; its storage
        // is reused from array to array.
        scratch.assign(bytes, bytes + count(n));
        adduint32s(file, parent, name, count(n), scratch.data());
    } else {
        // Also taken for one-byte indices with a null array. The node is still asked for, with 0
        // elements, unlike in addpolyindices.
        adduint32s(file, parent, name, 0, nullptr);
    }
}

// number is the patch's position in its mesh and becomes the value of the "patch" node; all other
// fields go below that node.
void writepatch(tmfile_file& file, tmfilelink* geometrynode, const tmxglpatch& p, int32_t number,
                std::vector<uint32_t>& scratch) {
    tmfilelink* node = addint32(file, geometrynode, "patch", number);
    if (!node) return;
    addint32s(file, node,
              {{"nfaces", p.nfaces}, {"nindices", p.nindices}, {"indexsize", p.indexsize}, {"materialid", p.materialid}});
    // Multiplied in 64 bits because the product can pass 32: 100000 vertices of 50000 floats are
    // 5000000000, which would wrap to 705032704. A product that does not fit is written as length
    // 0.
    uint64_t nfloats = uint64_t(count(p.nverts)) * count(p.vf_size);
    addfloats(file, node, "vertices", nfloats <= UINT32_MAX ? uint32_t(nfloats) : 0, p.vertices);
    addint32s(file, node,
              {{"nverts", p.nverts}, {"vf_size", p.vf_size},
               {"vf_coordsize", p.vf_coordsize}, {"vf_coordoffset", p.vf_coordoffset},
               {"vf_normalsize", p.vf_normalsize}, {"vf_normaloffset", p.vf_normaloffset},
               {"vf_colorsize", p.vf_colorsize}, {"vf_coloroffset", p.vf_coloroffset}});
    static const char* const sizenames[4] = {"vf_texcoord0size", "vf_texcoord1size", "vf_texcoord2size",
                                             "vf_texcoord3size"};
    static const char* const offsetnames[4] = {"vf_texcoord0offset", "vf_texcoord1offset", "vf_texcoord2offset",
                                               "vf_texcoord3offset"};
    // The two name tables run parallel to the patch's arrays: entry t names the size and offset of
    // texture coordinate set t.
    for (int t = 0; t < 4; ++t) {
        addint32(file, node, sizenames[t], p.vf_texcoordsize[t]);
        addint32(file, node, offsetnames[t], p.vf_texcoordoffset[t]);
    }
    addpatchindices(file, node, "indices", p.indexsize, p.nindices, p.indices, scratch);
    // The strip is kept only when it is shorter than the plain index list.
    if (p.nstripindices > 0 && p.nstripindices < p.nindices && p.stripindices) {
        // With 36 plain indices a strip of 14 is written, while one of 36 is not. The strip shares
        // the patch's index width.
        addint32(file, node, "nstripindices", p.nstripindices);
        addpatchindices(file, node, "stripindices", p.indexsize, p.nstripindices, p.stripindices, scratch);
    } else {
        // The count is written without a strip too, so 0 says that no "stripindices" node follows.
        addint32(file, node, "nstripindices", 0);
    }
}

// The subtree of a mesh's "geometry" node. It touches nothing outside node's
// subtree but the name table (which has its own lock), so meshes may be
// filled on several threads at once.
void fillmesh(tmfile_file& file, tmfilelink* node, tmxglgeometry& g, std::vector<uint32_t>& scratch) {
    // g must have a polyhedron, as the pointer is used without a test; the callers here send
    // references to writereference instead.
    const tmpolyhedra& poly = *g.polyhedra();
    addint32s(file, node, {{"id", g.id}, {"has_matrix", g.hasmatrix() ? 1 : 0}});
    addmatrix4f(file, node, "m_matrix", g.matrix.m);
    const int32_t npatches = g.npatches();
    addint32s(file, node,
              {{"npatches", npatches}, {"npoints", poly.npoints}, {"nfaces", poly.nfaces}, {"nedges", poly.nedges},
               {"nindices", poly.nindices}, {"indexsize", poly.indexsize}, {"isopen", poly.isopen}});
    // The count is in vectors, not floats, though the data is passed as a pointer to the first x.
    // The null test comes before points[0] is formed.
    addvector3fs(file, node, "points", count(poly.npoints), poly.points ? &poly.points[0].x : nullptr);
    addpolyindices(file, node, "faceindices", poly.indexsize, poly.nindices, poly.faceindices);
    addint32(file, node, "nstripindices", poly.nstripindices);
    addpolyindices(file, node, "facestripindices", poly.indexsize, poly.nstripindices, poly.facestripindices);
    // Face normals and edges are optional: a null array adds no node.
    if (poly.facenormals) addvector3fs(file, node, "facenormals", count(poly.nfaces), &poly.facenormals[0].x);
    if (poly.edgelist) {
        // Edge records split into (neighbour, owner) and (first, second) pairs.
        const uint32_t n = count(poly.nedges);
        // One buffer holds both halves, 2n words each: for 3 edges the face pairs take words 0 to
        // 5 and the vertex pairs 6 to 11. The resize must come before the pointers are taken,
        // since it may move the storage.
        scratch.resize(size_t(n) * 4);
        uint32_t* neighbours = scratch.data();
        uint32_t* vertices = scratch.data() + size_t(n) * 2;
        for (uint32_t e = 0; e < n; ++e) {
            const tmxgledge& r = poly.edgelist[e];
            // An open edge's neighbour of -1 is stored as 4294967295.
            neighbours[2 * e] = uint32_t(r.neighbor);
            neighbours[2 * e + 1] = uint32_t(r.owner);
            vertices[2 * e] = uint32_t(r.v0);
            vertices[2 * e + 1] = uint32_t(r.v1);
        }
        adduint32s(file, node, "edgefaceneighbors", 2 * n, neighbours);
        adduint32s(file, node, "edgeindices", 2 * n, vertices);
    }
    // The patches reuse scratch, so this must stay after the edge arrays have been handed over.
    for (int32_t p = 0; p < npatches; ++p) writepatch(file, node, g.patch(p), p, scratch);
}

// The serial path: adds the node and fills it at once, where writemeshes adds all nodes before
// filling any.
void writeonemesh(tmfile_file& file, tmfilelink* root, tmxglgeometry& g, std::vector<uint32_t>& scratch) {
    tmfilelink* node = addstring(file, root, "geometry", g.name);
    if (node) fillmesh(file, node, g, scratch);
}

// The meshes over the pool: their "geometry" nodes first, in list order,
// then every node's subtree as a task of its own.
void writemeshes(tmfile_file& file, tmfilelink* root, const tmxgllist<tmxglgeometry>& geometry,
                 tmplatform::threadpool& pool) {
    struct mesh {
        tmfilelink* node;
        tmxglgeometry* object;
    };
    std::vector<mesh> meshes;
    for (const auto* n = geometry.head; n; n = n->next) {
        if (!n->object || n->object->isreference()) continue;
        // Nodes are added by the calling thread alone, so the order of the root's children does
        // not depend on which task ends first. A mesh whose node could not be made gets no task.
        if (tmfilelink* node = addstring(file, root, "geometry", n->object->name)) meshes.push_back({node, n->object});
    }
    pool.parallelfor(meshes.size(), [&](size_t i) {
        // Each task needs its own scratch, because several run at once and fillmesh overwrites it.
        std::vector<uint32_t> scratch;
        fillmesh(file, meshes[i].node, *meshes[i].object, scratch);
    });
}

void writereference(tmfile_file& file, tmfilelink* root, tmxglgeometry& g) {
    tmfilelink* node = addstring(file, root, "geometry_reference", g.name);
    if (!node) return;
    // The cast gives null when the object reports itself a reference but is of another type; it is
    // then written with noname and a reference_id of -1.
    const tmxglreference* r = dynamic_cast<const tmxglreference*>(&g);
    static const tmstring noname;
    addmatrix4f(file, node, "m_matrix", g.matrix.m);
    addstring(file, node, "reference_name", r ? r->referencename : noname);
    addint32(file, node, "id", g.id);
    addint32(file, node, "reference_id", r ? r->referenceid : -1);
}

// Only the matrix, id and type go below the node; a virtual record has no arrays to write.
void writevirtual(tmfile_file& file, tmfilelink* root, const tmxglvirtual& v) {
    tmfilelink* node = addstring(file, root, "geometry_virtual", v.name);
    if (!node) return;
    addmatrix4f(file, node, "m_matrix", v.matrix.m);
    addint32(file, node, "id", v.id);
    adduint32(file, node, "type", v.type);
}

}  // namespace

// Goes through writeonemesh like the serial path of writegeometry, so a mesh laid out alone gets
// the same nodes as in a whole document.
void tmxgl::writemesh(tmfile_file& file, tmfilelink* parent, tmxglgeometry& mesh) {
    std::vector<uint32_t> scratch;
    writeonemesh(file, parent, mesh, scratch);
}

void tmxgl::writegeometry(const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
                          tmfilehandle root, tmplatform::threadpool* pool) {
    if (!root.file) return;
    tmfile_file& file = *root.file;
    // With a single job the serial loop does the same work and can share one scratch between the
    // meshes.
    if (pool && pool->jobs() > 1) {
        writemeshes(file, root.link, geometry, *pool);
    } else {
        std::vector<uint32_t> scratch;
        for (const auto* n = geometry.head; n; n = n->next)
            if (n->object && !n->object->isreference()) writeonemesh(file, root.link, *n->object, scratch);
    }
    // A second walk of the same list puts references after all meshes however they are mixed: mesh
    // A, reference R, mesh B is written as A, B, R.
    for (const auto* n = geometry.head; n; n = n->next)
        if (n->object && n->object->isreference()) writereference(file, root.link, *n->object);
    // A null virtuals is simply an empty list, and entries without an object are skipped.
    for (const tmxglvirtuallist* v = virtuals; v; v = v->next)
        if (v->object) writevirtual(file, root.link, *v->object);
}
