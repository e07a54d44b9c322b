/*
 * Checks the node tree that tmxgl::writegeometry builds from a list of meshes and references plus
 * an optional chain of virtuals. Most tests fill the fixture's list, call write() and inspect the
 * children of the fixture file's root; table tests use a new list and file per row so that results
 * don't mix. Names and order of children are compared exactly, since they form the schema of the
 * output. Other tests cover the choices the writer makes: index width, whether a strip is stored,
 * and the grouping of node kinds. The last one demands the same tree and the same saved bytes when
 * a thread pool does the work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/doctree.h"
#include "xgl/savemodel.h"
#include "xgl/writegeometry.h"
#include "platform/threads.h"
#include "tmfile/types.h"

using doctree::child;
using doctree::childnames;

namespace {

using doctree::names;

// write() joins the list and file inherited from the fixture, so a test must fill list before
// calling it. It passes no pool; the pool test calls writegeometry directly.
struct geometrytest : doctree::writertest<tmxglgeometry> {
    void write(const tmxglvirtuallist* virtuals = nullptr) { tmxgl::writegeometry(list, virtuals, file.root()); }
};

TEST_F(geometrytest, MeshSubtreeInSchemaOrder) {
    tmxglmesh* m = doctree::makemesh("tetra", doctree::tetrapoints(), doctree::tetrafaces(), doctree::tetrastrip(), 3);
    // setpatches comes before the patches are filled, since it provides the entries that fillpatch
    // writes to.
    m->setpatches(2);
    doctree::fillpatch(m->patches[0], 4, 3, doctree::tetrafaces(), doctree::tetrastrip(), 3);
    doctree::fillpatch(m->patches[1], 4, 3, doctree::tetrafaces(), {}, 1);
    list.append(m);
    write();

    tmfilelink* g = file.rootlink->firstchild;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->next, nullptr);
    EXPECT_EQ(tmfile::nameof(g->item->name).narrow(), "geometry");
    EXPECT_EQ(doctree::str(g), "tetra");
    // Names repeat in this list: each patch is a child called "patch" at the end, and child(g,
    // "patch", n) picks the nth of them, counting from 0.
    EXPECT_EQ(childnames(g), (names{"id", "has_matrix", "m_matrix", "npatches", "npoints", "nfaces", "nedges",
                                    "nindices", "indexsize", "isopen", "points", "faceindices", "nstripindices",
                                    "facestripindices", "facenormals", "edgefaceneighbors", "edgeindices", "patch",
                                    "patch"}));
    const names patchnodes = {"nfaces", "nindices", "indexsize", "materialid", "vertices", "nverts", "vf_size",
                              "vf_coordsize", "vf_coordoffset", "vf_normalsize", "vf_normaloffset", "vf_colorsize",
                              "vf_coloroffset", "vf_texcoord0size", "vf_texcoord0offset", "vf_texcoord1size",
                              "vf_texcoord1offset", "vf_texcoord2size", "vf_texcoord2offset", "vf_texcoord3size",
                              "vf_texcoord3offset", "indices", "nstripindices"};
    // The patches differ in one node. Patch 0 has a strip and ends with "stripindices"; patch 1
    // has none and stops at "nstripindices", which is written in both cases.
    names withstrip = patchnodes;
    withstrip.push_back("stripindices");
    EXPECT_EQ(childnames(child(g, "patch", 0)), withstrip);
    EXPECT_EQ(childnames(child(g, "patch", 1)), patchnodes);
    EXPECT_EQ(doctree::i32(child(g, "patch", 1)), 1);

    // The mesh was given no id, so the expected -1 is the value of an unset one.
    EXPECT_EQ(doctree::i32(child(g, "id")), -1);
    EXPECT_EQ(doctree::i32(child(g, "has_matrix")), 0);
    EXPECT_EQ(doctree::i32(child(g, "npatches")), 2);
    EXPECT_EQ(doctree::i32(child(g, "npoints")), 4);
    EXPECT_EQ(doctree::i32(child(g, "nfaces")), 4);
    // A closed mesh shares each edge between two triangles: 4 faces with 3 edges each give 12 / 2
    // = 6.
    EXPECT_EQ(doctree::i32(child(g, "nedges")), 6);
    EXPECT_EQ(doctree::i32(child(g, "isopen")), 0);
    EXPECT_EQ(doctree::u32s(child(g, "faceindices")), doctree::tetrafaces());
    EXPECT_EQ(doctree::floats(child(g, "points")), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // m_matrix is present even though has_matrix is 0, and then holds the identity. A reader can
    // load 16 floats without looking at the flag.
    const tmmatrix4f identity = tmmatrix4fidentity();
    EXPECT_EQ(tmxgl::itemfloats(*child(g, "m_matrix")->item, 16), std::vector<float>(identity.m, identity.m + 16));
    EXPECT_EQ(doctree::i32(child(child(g, "patch", 1), "materialid")), 1);
}

TEST_F(geometrytest, MatrixFlagAndIdComeFromTheObject) {
    tmxglmesh* m = doctree::makemesh("moved", doctree::tetrapoints(), doctree::tetrafaces(), {});
    // The flag is set by hand along with the matrix entry, as the writer is expected to copy both
    // as they stand in the object.
    m->has_matrix = 1;
    m->id = 42;
    m->matrix.m[12] = 2.5f;
    list.append(m);
    write();
    tmfilelink* g = file.rootlink->firstchild;
    EXPECT_EQ(doctree::i32(child(g, "has_matrix")), 1);
    EXPECT_EQ(doctree::i32(child(g, "id")), 42);
    EXPECT_EQ(tmxgl::itemfloats(*child(g, "m_matrix")->item, 16)[12], 2.5f);
}

// Edge records are split into (neighbour, owner) and (first, second) pairs.
TEST_F(geometrytest, EdgeRecordsSplitIntoTwoArrays) {
    struct row {
        const char* what;
        std::vector<uint32_t> faces;
        int32_t isopen;
    };
    // In the open pair the triangles 0 1 2 and 0 2 3 share the edge 0-2 but leave their other
    // edges without a partner. This makes the mesh open although one edge does have two faces.
    const row rows[] = {{"closed tetrahedron", doctree::tetrafaces(), 0},
                        {"open pair", {0, 1, 2, 0, 2, 3}, 1},
                        {"single triangle", {0, 1, 2}, 1}};
    for (const row& r : rows) {
        tmfile_file out;
        tmxgllist<tmxglgeometry> one;
        tmxglmesh* m = doctree::makemesh(r.what, doctree::tetrapoints(), r.faces, {});
        one.append(m);
        tmxgl::writegeometry(one, nullptr, out.root());
        tmfilelink* g = out.rootlink->firstchild;
        // The expected records are read from the mesh's own polyhedron, so the loop tests how the
        // writer splits them, not how the edges were found.
        const tmpolyhedra& p = m->polyhedron;
        const int32_t nfaces = int32_t(r.faces.size() / 3);
        EXPECT_EQ(doctree::i32(child(g, "isopen")), r.isopen) << r.what;
        // A closed mesh lists a shared edge once, an open one lists three edges for every face.
        // The tetrahedron gives 3 * 4 / 2 = 6, the open pair 3 * 2 = 6 with the edge 0-2 listed
        // twice, and the single triangle 3.
        EXPECT_EQ(doctree::i32(child(g, "nedges")), r.isopen ? 3 * nfaces : 3 * nfaces / 2) << r.what;
        std::vector<uint32_t> nb = doctree::u32s(child(g, "edgefaceneighbors"));
        std::vector<uint32_t> ix = doctree::u32s(child(g, "edgeindices"));
        // Both sizes must hold before the loop reads entries 2 * e and 2 * e + 1; a failed ASSERT
        // leaves the test before an access out of range.
        ASSERT_EQ(nb.size(), size_t(2 * p.nedges)) << r.what;
        ASSERT_EQ(ix.size(), size_t(2 * p.nedges)) << r.what;
        for (int32_t e = 0; e < p.nedges; ++e) {
            EXPECT_EQ(nb[2 * e], uint32_t(p.edgelist[e].neighbor));
            EXPECT_EQ(nb[2 * e + 1], uint32_t(p.edgelist[e].owner));
            EXPECT_EQ(ix[2 * e], uint32_t(p.edgelist[e].v0));
            EXPECT_EQ(ix[2 * e + 1], uint32_t(p.edgelist[e].v1));
            // 4294967295 is -1 converted to uint32_t and stands for no neighbour. In an open mesh
            // every record has it, even those of the shared edge 0-2 in the open pair; in a closed
            // mesh none may.
            if (r.isopen) {
                EXPECT_EQ(nb[2 * e], 4294967295u) << r.what;
            } else {
                EXPECT_NE(nb[2 * e], 4294967295u) << r.what;
            }
        }
    }
}

TEST_F(geometrytest, StripWrittenOnlyWhenShorterThanTheIndices) {
    struct row {
        std::vector<uint32_t> strip;
        bool written;
    };
    // The patch has 12 indices (the tetrahedron).
    std::vector<uint32_t> eleven(11, 0), twelve(12, 0), thirteen(13, 0);
    // The lengths surround the limit of 12: a strip of 11 is stored, one of 12 or 13 is not, so
    // equal length is not enough. An empty strip is shorter too, but there is nothing to store.
    const row rows[] = {{doctree::tetrastrip(), true}, {eleven, true}, {twelve, false}, {thirteen, false}, {{}, false}};
    for (const row& r : rows) {
        tmfile_file out;
        tmxgllist<tmxglgeometry> one;
        one.append(doctree::makemesh("m", doctree::tetrapoints(), doctree::tetrafaces(), r.strip));
        tmxgl::writegeometry(one, nullptr, out.root());
        tmfilelink* patch = child(out.rootlink->firstchild, "patch");
        tmfilelink* strip = child(patch, "stripindices");
        // A strip left out must also be counted as 0, not with its original length, so that the
        // count agrees with the missing array.
        EXPECT_EQ(doctree::i32(child(patch, "nstripindices")), r.written ? int32_t(r.strip.size()) : 0)
            << r.strip.size() << " strip indices";
        ASSERT_EQ(strip != nullptr, r.written) << r.strip.size() << " strip indices";
        if (strip) {
            // The strip is optional and has to come last, which keeps the positions of all the
            // other patch nodes the same with or without it.
            EXPECT_EQ(strip, patch->lastchild);
            EXPECT_EQ(doctree::u32s(strip), r.strip);
        }
    }
}

TEST_F(geometrytest, IndexArraysFollowTheIndexSize) {
    struct row {
        int32_t npoints;
        uint64_t type;
    };
    // Indices take 2 bytes below 65536 points and 4 from there on. 70 and 70000 lie on either side
    // of that limit.
    const row rows[] = {{70, tmfile::type_vecnuint16}, {70000, tmfile::type_vecnuint32}};
    for (const row& r : rows) {
        std::vector<tmvector3f> points(size_t(r.npoints));
        for (int32_t i = 0; i < r.npoints; ++i) points[size_t(i)] = {float(i), float(i % 7), 0};
        // The highest index is used in both the faces and the strip. With 70000 points it is
        // 69999, which does not fit in 16 bits and would come back as 4463 if it were narrowed on
        // the way.
        const uint32_t last = uint32_t(r.npoints - 1);
        std::vector<uint32_t> faces = {0, 1, 2, 2, 1, last};
        std::vector<uint32_t> strip = {0, 1, 2, last};
        tmxglmesh* m = new tmxglmesh();
        m->name = tmstring("big");
        m->polyhedron.build(points.data(), r.npoints, faces.data(), 2, 4);
        tmreport report;
        // This mesh is assembled by hand instead of by makemesh, so its edges are computed here
        // before it is written. The result is dropped because the test looks only at indices.
        static_cast<void>(m->polyhedron.edges(m->name, report));
        ASSERT_EQ(m->polyhedron.indexsize, r.npoints >= 65536 ? 4 : 2);
        // Give the polyhedron a strip list of its own, in its index width.
        tmpolyhedra& p = m->polyhedron;
        p.nstripindices = 4;
        // The element width of the strip must match indexsize, because the array written from it
        // is expected to have the same type as the face indices.
        if (p.indexsize == 2)
            p.facestripindices = doctree::tmcopy(std::vector<uint16_t>(strip.begin(), strip.end()), "test");
        else
            p.facestripindices = doctree::tmcopy(strip, "test");
        m->setpatches(1);
        // The patch strip has 3 entries against 6 indices, so it is short enough to be written.
        // Otherwise child() would find no "stripindices" for the type check below.
        doctree::fillpatch(m->patches[0], r.npoints, 3, faces, {0, 1, 2});
        tmfile_file out;
        tmxgllist<tmxglgeometry> one;
        one.append(m);
        tmxgl::writegeometry(one, nullptr, out.root());
        tmfilelink* g = out.rootlink->firstchild;
        EXPECT_EQ(child(g, "faceindices")->item->type, r.type) << r.npoints;
        EXPECT_EQ(child(g, "facestripindices")->item->type, r.type) << r.npoints;
        EXPECT_EQ(child(child(g, "patch"), "indices")->item->type, r.type) << r.npoints;
        EXPECT_EQ(child(child(g, "patch"), "stripindices")->item->type, r.type) << r.npoints;
        EXPECT_EQ(doctree::u32s(child(g, "faceindices")), faces);
        EXPECT_EQ(doctree::u32s(child(g, "facestripindices")), strip);
        EXPECT_EQ(doctree::i32(child(g, "nstripindices")), 4);
        EXPECT_EQ(doctree::i32(child(g, "indexsize")), r.npoints >= 65536 ? 4 : 2);
    }
}

TEST_F(geometrytest, PatchVerticesAndFormat) {
    tmxglmesh* m = doctree::makemesh("v", doctree::tetrapoints(), doctree::tetrafaces(), {});
    m->setpatches(1);
    tmxglpatch& p = m->patches[0];
    // Patch indices refer to the patch's own 10 vertices and not to the 4 points of the mesh, so
    // 9, 8 and 7 are in range here.
    std::vector<uint32_t> faces = {0, 1, 2, 9, 8, 7};
    doctree::fillpatch(p, 10, 8, faces, {});
    // The layout is assigned after fillpatch so that these values are the ones written. The
    // attributes are deliberately out of the usual order, with normals at offset 2 ahead of
    // coordinates at 5, and texture set 3 is used while 1 and 2 are not; a writer that assumed a
    // fixed or gapless layout would fail.
    p.vf_texcoordoffset[0] = 0, p.vf_texcoordsize[0] = 2;
    p.vf_normaloffset = 2, p.vf_normalsize = 3;
    p.vf_coordoffset = 5, p.vf_coordsize = 3;
    p.vf_texcoordoffset[3] = 6, p.vf_texcoordsize[3] = 2;
    list.append(m);
    write();
    tmfilelink* patch = child(file.rootlink->firstchild, "patch");
    // 10 vertices of 8 floats make 80 values, expected to count up from 0 as fillpatch leaves
    // them.
    std::vector<float> expected(80);
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(doctree::floats(child(patch, "vertices")), expected);
    EXPECT_EQ(doctree::i32(child(patch, "nverts")), 10);
    EXPECT_EQ(doctree::i32(child(patch, "vf_size")), 8);
    // An attribute that the patch lacks is still written, with size 0 and offset -1. Offset 0
    // can't mark absence, since texture set 0 really starts there.
    const std::pair<const char*, int32_t> values[] = {
        {"vf_coordsize", 3},      {"vf_coordoffset", 5},      {"vf_normalsize", 3},       {"vf_normaloffset", 2},
        {"vf_colorsize", 0},      {"vf_coloroffset", -1},     {"vf_texcoord0size", 2},    {"vf_texcoord0offset", 0},
        {"vf_texcoord1size", 0},  {"vf_texcoord1offset", -1}, {"vf_texcoord3size", 2},    {"vf_texcoord3offset", 6},
        {"nfaces", 2},            {"nindices", 6},            {"indexsize", 2}};
    for (const auto& [name, value] : values) EXPECT_EQ(doctree::i32(child(patch, name)), value) << name;
    EXPECT_EQ(doctree::u32s(child(patch, "indices")), faces);
}

TEST_F(geometrytest, MeshesBeforeReferencesThenVirtuals) {
    auto reference = [](const char* name, const char* target, int32_t id, int32_t targetid) {
        auto* r = new tmxglreference();
        r->name = tmstring(name);
        r->referencename = tmstring(target);
        r->id = id;
        r->referenceid = targetid;
        return r;
    };
    // References and meshes alternate in the list on purpose: the writer must gather each kind
    // while keeping the list order within it, so r1, a, r2, b becomes a, b, r1, r2.
    list.append(reference("r1", "a", 10, 1));
    list.append(doctree::makemesh("a", doctree::tetrapoints(), doctree::tetrafaces(), {}));
    list.append(reference("r2", "b", 11, 2));
    list.append(doctree::makemesh("b", doctree::tetrapoints(), doctree::tetrafaces(), {}));
    tmxglvirtual v1, v2;
    v1.name = tmstring("v1");
    // The value exceeds the int32 maximum of 2147483647 and would read as -294967296 if it were
    // stored signed, so the node has to be a uint32.
    v1.type = 4000000000u;
    v2.name = tmstring("v2");
    v2.id = 5;
    // The chain is built from its end because first needs the address of second. Its entries point
    // to the local virtuals, which therefore have to live until the write is done.
    tmxglvirtuallist second{&v2, nullptr}, first{&v1, &second};
    write(&first);

    std::vector<std::string> order;
    for (tmfilelink* c = file.rootlink->firstchild; c; c = c->next)
        order.push_back(tmfile::nameof(c->item->name).narrow() + " " + doctree::str(c));
    EXPECT_EQ(order, (names{"geometry a", "geometry b", "geometry_reference r1", "geometry_reference r2",
                            "geometry_virtual v1", "geometry_virtual v2"}));
    tmfilelink* r2 = child(file.rootlink, "geometry_reference", 1);
    // A reference carries its matrix, its own id and the name and id of its target, but no
    // has_matrix flag and no geometry arrays.
    EXPECT_EQ(childnames(r2), (names{"m_matrix", "reference_name", "id", "reference_id"}));
    EXPECT_EQ(doctree::str(child(r2, "reference_name")), "b");
    EXPECT_EQ(doctree::i32(child(r2, "id")), 11);
    EXPECT_EQ(doctree::i32(child(r2, "reference_id")), 2);
    tmfilelink* gv1 = child(file.rootlink, "geometry_virtual", 0);
    EXPECT_EQ(childnames(gv1), (names{"m_matrix", "id", "type"}));
    EXPECT_EQ(child(gv1, "type")->item->type, tmfile::type_uint32);
    EXPECT_EQ(tmxgl::itemuint32(*child(gv1, "type")->item), 4000000000u);
    EXPECT_EQ(doctree::i32(child(child(file.rootlink, "geometry_virtual", 1), "id")), 5);
}

TEST_F(geometrytest, EmptyListWritesNothing) {
    write();
    EXPECT_EQ(file.rootlink->firstchild, nullptr);
}

// A polyhedron built from no triangles still has its normal and edge arrays.
TEST_F(geometrytest, MeshWithoutFacesWritesEmptyArrays) {
    // The points are kept and only the triangle list is empty, so the arrays that depend on faces
    // have no elements.
    list.append(doctree::makemesh("empty", doctree::tetrapoints(), {}, {}));
    write();
    tmfilelink* g = file.rootlink->firstchild;
    for (const char* name : {"faceindices", "facestripindices", "facenormals", "edgefaceneighbors", "edgeindices"}) {
        tmfilelink* a = child(g, name);
        // A missing array and an empty one are different results: the node must exist and have a
        // count of 0, so that a reader finds the same children as in any other mesh.
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->item->count(), 0u) << name;
    }
    // With no edges there is none that lacks a neighbour, so the empty mesh counts as closed.
    EXPECT_EQ(doctree::i32(child(g, "isopen")), 0);
    EXPECT_EQ(doctree::i32(child(g, "nfaces")), 0);
}

// Meshes filled on a pool give the tree (and stream) of the one-thread
// writer: the meshes in list order between the references and virtuals.
TEST_F(geometrytest, PoolWritesTheSameTree) {
    // Called once for each writer, so both get equal lists that share no mesh. The work varies
    // from mesh to mesh: k % 4 + 1 gives 1 to 4 patches, later patches have more and wider
    // vertices, and odd ones carry a strip. References follow meshes 1, 4 and 7, so the pool must
    // also cope with other kinds in between.
    auto build = [](tmxgllist<tmxglgeometry>& meshes) {
        for (int k = 0; k < 9; ++k) {
            const std::string name = "mesh" + std::to_string(k);
            tmxglmesh* m = doctree::makemesh(name.c_str(), doctree::tetrapoints(), doctree::tetrafaces(),
                                             doctree::tetrastrip(), k);
            m->setpatches(k % 4 + 1);
            for (int p = 0; p < m->npatches(); ++p)
                doctree::fillpatch(m->patches[p], 4 + p, 3 + p, doctree::tetrafaces(), p % 2 ? doctree::tetrastrip()
                                                                                            : std::vector<uint32_t>{},
                                   p);
            meshes.append(m);
            if (k % 3 == 1) {
                auto* r = new tmxglreference();
                r->name = tmstring(("ref" + std::to_string(k)).c_str());
                meshes.append(r);
            }
        }
    };
    tmxglvirtual v;
    v.name = tmstring("v");
    tmxglvirtuallist virtuals{&v, nullptr};
    build(list);
    write(&virtuals);
    const std::string text = doctree::text(file);
    uint8_t* reference = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(file.buildsavebuffer(reference, length));
    // The bytes are copied into a vector so that the buffer can go back to tmfree at once and
    // length can be reused for the second save.
    const std::vector<uint8_t> stream(reference, reference + length);
    tmfree(reference);

    tmplatform::threadpool pool(4);
    tmxgllist<tmxglgeometry> other;
    build(other);
    tmfile_file parallel;
    tmxgl::writegeometry(other, &virtuals, parallel.root(), &pool);
    // The text is compared before the bytes because a difference in the tree is readable here,
    // while in the stream it would only show as unequal numbers.
    EXPECT_EQ(doctree::text(parallel), text);
    uint8_t* bytes = nullptr;
    ASSERT_TRUE(parallel.buildsavebuffer(bytes, length, &pool, 64));
    // stream keeps its own size, so a second save of another length fails the comparison even
    // though length has been overwritten.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), stream);
    tmfree(bytes);
}

}  // namespace
