// Test helpers for document trees: flatten a tree, read node values, and
// build small model objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tmalloc.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/loader.h"
#include "tmfile/sealed.h"
#include "inspect/checkmodel.h"
#include "xgl/model.h"
#include "tests/testutil.h"

namespace doctree {

using names = std::vector<std::string>;

// A writer's test: the type list built, a list of T to write and the
// document it is written into.
template <class T>
struct writertest : ::testing::Test {
    void SetUp() override { tmfile::buildtypeidlist(); }
    tmxgllist<T> list;
    tmfile_file file;
};

struct node {
    int depth;
    std::string name;
    uint64_t type;
    tmfilelink* link;
};

// Pre-order list of the nodes below the root (depth 1 = children of the root).
inline std::vector<node> flatten(tmfile_file& file) {
    std::vector<node> out;
    struct walker {
        std::vector<node>& out;
        void walk(tmfilelink* l, int depth) {
            for (tmfilelink* c = l->firstchild; c; c = c->next) {
                out.push_back({depth, tmfile::nameof(c->item->name).narrow(), c->item->type, c});
                walk(c, depth + 1);
            }
        }
    } w{out};
    if (file.rootlink) w.walk(file.rootlink, 1);
    return out;
}

inline std::vector<std::string> childnames(tmfilelink* l) {
    std::vector<std::string> out;
    for (tmfilelink* c = l->firstchild; c; c = c->next) out.push_back(tmfile::nameof(c->item->name).narrow());
    return out;
}

inline tmfilelink* child(tmfilelink* l, const std::string& name, int nth = 0) {
    for (tmfilelink* c = l->firstchild; c; c = c->next)
        if (tmfile::nameof(c->item->name).narrow() == name && nth-- == 0) return c;
    return nullptr;
}

inline int32_t i32(tmfilelink* l) { return tmxgl::itemint32(*l->item); }
inline std::string str(tmfilelink* l) { return tmxgl::itemstring(l).narrow(); }
inline std::vector<uint32_t> u32s(tmfilelink* l) { return tmxgl::itemindices(*l->item); }
inline std::vector<float> floats(tmfilelink* l) {
    const float* d = static_cast<const float*>(l->item->data());
    uint32_t n = l->item->count();
    if (l->item->type == tmfile::type_vecntmvector3f) n *= 3;
    return d ? std::vector<float>(d, d + n) : std::vector<float>();
}

// The text form of a tree.
inline std::string text(tmfile_file& file) { return testutil::textform(file); }

template <class T>
T* tmcopy(const std::vector<T>& v, const char* tag) {
    if (v.empty()) return nullptr;
    T* p = static_cast<T*>(tmalloc(uint32_t(v.size() * sizeof(T)), tag, tmfill::none));
    std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// Fills a patch: nfaces = indices / 3, the given vertices (vf_size floats
// each, position at 0), indices and strip, index width by vertex count.
inline void fillpatch(tmxglpatch& p, int32_t nverts, int32_t vfsize, const std::vector<uint32_t>& indices,
                      const std::vector<uint32_t>& strip, int32_t materialid = 0) {
    p.nverts = nverts;
    p.vf_size = vfsize;
    p.vf_coordoffset = 0;
    p.vf_coordsize = 3;
    p.nfaces = int32_t(indices.size() / 3);
    p.nindices = int32_t(indices.size());
    p.nstripindices = int32_t(strip.size());
    p.materialid = materialid;
    p.indexsize = nverts < 65536 ? 2 : 4;
    std::vector<float> v(size_t(nverts) * vfsize);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
    p.vertices = tmcopy(v, "test::vertices");
    if (p.indexsize == 2) {
        p.indices = tmcopy(std::vector<uint16_t>(indices.begin(), indices.end()), "test::indices");
        p.stripindices = tmcopy(std::vector<uint16_t>(strip.begin(), strip.end()), "test::strip");
    } else {
        p.indices = tmcopy(indices, "test::indices");
        p.stripindices = tmcopy(strip, "test::strip");
    }
}

// A mesh built from a triangle list over the given points (polyhedron via
// build and edges), with one patch over the same triangles.
inline tmxglmesh* makemesh(const char* name, const std::vector<tmvector3f>& points,
                           const std::vector<uint32_t>& triangles, const std::vector<uint32_t>& strip,
                           int32_t materialid = 0) {
    tmxglmesh* m = new tmxglmesh();
    m->name = tmstring(name);
    m->polyhedron.build(points.data(), int32_t(points.size()), triangles.data(), int32_t(triangles.size() / 3), 4);
    tmreport report;
    static_cast<void>(m->polyhedron.edges(m->name, report));
    m->setpatches(1);
    fillpatch(m->patches[0], int32_t(points.size()), 3, triangles, strip, materialid);
    return m;
}

// A consistently oriented tetrahedron: closed.
inline const std::vector<tmvector3f>& tetrapoints() {
    static const std::vector<tmvector3f> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return p;
}
inline const std::vector<uint32_t>& tetrafaces() {
    static const std::vector<uint32_t> f = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    return f;
}
// A strip of the tetrahedron that draws each face once with its winding.
inline const std::vector<uint32_t>& tetrastrip() {
    static const std::vector<uint32_t> s = {3, 1, 2, 0, 3, 1};
    return s;
}

// Runs tgc-inspect of the build with the given arguments; the output goes
// through files in dir.
struct tool {
    int status = 0;
    std::string out, err;
};
inline tool runinspect(const std::string& dir, const std::vector<std::string>& args) {
    tool t;
    int rc = testutil::runprogram(dir, testutil::binarypath("tgc-inspect"), args, dir + "/inspect.out",
                                  dir + "/inspect.err");
    t.status = rc == -1000 ? -1 : rc;
    t.out = testutil::consoletext(dir + "/inspect.out");
    t.err = testutil::consoletext(dir + "/inspect.err");
    return t;
}

}  // namespace doctree
