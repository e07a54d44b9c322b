/*
 * Checks the path from loose triangle corners to drawable patch data: processmesh welds equal
 * corners into vertices, drops and sorts triangles, lays out the floats and makes a strip. The run
 * helper drives it and copies the patch and its log into plain vectors, so that tests can compare
 * them without regard to index width. A randomised test compares the result with a simple
 * reference built on ordered maps. The last tests cover storing strip ids and preparemesh, which
 * appends a mesh with a polyhedron and a patch to a list and can tell the caller when the corners
 * have been read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "mesh/emit.h"
#include "mesh/preparemesh.h"
#include "tests/stripcheck.h"

namespace {

// Takes the position first, while mqocorner begins with u, v and the normal, so the arguments are
// reordered here. The defaults give equal normals and texture coordinates, which lets corners weld
// on position alone.
mqocorner corner(float px, float py, float pz, float nx = 0, float ny = 0, float nz = 1, float u = 0, float v = 0) {
    return mqocorner{u, v, nx, ny, nz, px, py, pz};
}

// Two triangles sharing the edge p0-p2, equal normals and texture
// coordinates at the shared corners.
std::vector<mqocorner> twotriangles() {
    const mqocorner p0 = corner(0, 0, 0), p1 = corner(1, 0, 0), p2 = corner(1, 1, 0), p3 = corner(0, 1, 0);
    return {p0, p1, p2, p0, p2, p3};
}

// A closed tetrahedron, wound outwards, each face with its own normal.
std::vector<mqocorner> tetrahedron() {
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::vector<mqocorner> c;
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 3; ++k) {
            const float* q = p[faces[f][k]];
            // The normal carries the face number rather than a direction. Corners at one position
            // therefore differ between faces, and the patch keeps 12 vertices where the polyhedron
            // has 4 points.
            c.push_back(corner(q[0], q[1], q[2], float(f), 0, 0));
        }
    return c;
}

// Copies taken from a patch and its report. An empty strip here can mean an empty array or none,
// so tests that care look at patch.stripindices itself.
struct processed {
    std::string log;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> strip;
};

// Widens either index size to 32 bits; indexsize must be the one the block was written with. With
// n of 0 the block is not touched, so it may be null.
std::vector<uint32_t> readindices(const void* block, int32_t n, int32_t indexsize) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(indexsize == 2 ? static_cast<const uint16_t*>(block)[i] : static_cast<const uint32_t*>(block)[i]);
    return out;
}

processed run(tmxglpatch& patch, const std::vector<mqocorner>& corners, bool normals = true, bool tex = false,
              bool makestrips = true, bool stitch = true, const std::vector<std::vector<float>>& extra = {}) {
    // Holds one pointer per additional set, pointing into extra, which outlives the call.
    std::vector<const float*> sets;
    for (const auto& s : extra) sets.push_back(s.data());
    processed r;
    {
        tmreport report;
        // With no additional sets a null pointer is passed along with a count of 0.
        processmesh(patch, corners.data(), static_cast<int32_t>(corners.size()), sets.empty() ? nullptr : sets.data(),
                    static_cast<int32_t>(sets.size()), meshlayout{normals, tex, makestrips, stitch}, report);
        r.log = testutil::printed(report);
    }
    // vf_size counts floats per vertex, not bytes, so the product is the length of the whole
    // vertex array.
    r.vertices.assign(patch.vertices, patch.vertices + size_t(patch.nverts) * size_t(patch.vf_size));
    r.indices = readindices(patch.indices, patch.nindices, patch.indexsize);
    if (patch.stripindices) r.strip = readindices(patch.stripindices, patch.nstripindices, patch.indexsize);
    return r;
}

}  // namespace

TEST(processmesh, twotrianglessharinganedge) {
    tmxglpatch patch;
    processed r = run(patch, twotriangles());
    // The record reads six corners in and 4 vertices out, no degenerate triangles, 2 triangles
    // kept, no texture coordinates and strips made.
    EXPECT_EQ(r.log, " (v=6 4) (dgn=0) (t=2) (notex) (ts=1) (ok)\n");
    EXPECT_EQ(patch.nverts, 4);
    EXPECT_EQ(patch.nfaces, 2);
    EXPECT_EQ(patch.nindices, 6);
    EXPECT_EQ(patch.indexsize, 2);
    EXPECT_EQ(patch.flag, 0);
    EXPECT_EQ(patch.vf_size, 6);
    // Six floats per vertex, the normal before the position, with vertices in the order their
    // corners first appear.
    EXPECT_EQ(r.vertices, (std::vector<float>{0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(r.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(patch.nstripindices, 4);
    // The strip holds the triangles (3, 0, 2) and (0, 2, 1). The second is read with its winding
    // reversed, as (2, 0, 1), so both match the index list up to rotation, with four ids instead
    // of six.
    EXPECT_EQ(r.strip, (std::vector<uint32_t>{3, 0, 2, 1}));
}

// Corners weld only when all their floats are equal; +0 and -0 are equal.
TEST(processmesh, welding) {
    struct weldcase {
        const char* name;
        mqocorner first, other;
        bool welds;
    };
    const mqocorner origin = corner(0, 0, 0);
    const std::vector<weldcase> cases = {
        {"same", origin, corner(0, 0, 0), true},
        {"negativezeroposition", origin, corner(-0.0f, 0, -0.0f), true},
        {"negativezeronormal", origin, corner(0, 0, 0, -0.0f, -0.0f, 1), true},
        {"othernormal", origin, corner(0, 0, 0, 0, 1, 0), false},
        {"otheru", origin, corner(0, 0, 0, 0, 0, 1, 0.5f, 0), false},
        {"otherv", origin, corner(0, 0, 0, 0, 0, 1, 0, 0.5f), false},
        {"otherposition", origin, corner(0, 0, 1e-7f), false},
        {"nan", corner(std::nanf(""), 0, 0), corner(std::nanf(""), 0, 0), false},
    };
    for (const weldcase& c : cases) {
        SCOPED_TRACE(c.name);
        // The corner under test is number 3, the first of the second triangle. If it welds it
        // takes id 0 and 5 vertices remain; otherwise it becomes vertex 3 of 6.
        std::vector<mqocorner> corners = {c.first, corner(1, 0, 0), corner(1, 1, 0),
                                          c.other, corner(2, 0, 0), corner(2, 1, 0)};
        tmxglpatch patch;
        processed r = run(patch, corners);  // no texture: u and v still count
        EXPECT_EQ(patch.nverts, c.welds ? 5 : 6);
        EXPECT_EQ(r.log, std::string(" (v=6 ") + (c.welds ? "5" : "6") + ") (dgn=0) (t=2) (notex) (ts=1) (ok)\n");
        EXPECT_EQ(r.indices[3], c.welds ? 0u : 3u);
    }
    // Additional sets take part in welding.
    std::vector<mqocorner> corners = {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0),
                                      corner(0, 0, 0), corner(2, 0, 0), corner(2, 1, 0)};
    for (float third : {0.0f, 0.25f}) {
        SCOPED_TRACE(third);
        // Three floats for each of the six corners, so entry 3 * 3 + 2 = 11 is the third float of
        // corner 3, which otherwise equals corner 0.
        std::vector<float> set(18, 0.0f);
        set[3 * 3 + 2] = third;  // the third float is never written but still welds
        tmxglpatch patch;
        run(patch, corners, true, false, true, true, {set});
        EXPECT_EQ(patch.nverts, third == 0.0f ? 5 : 6);
    }
}

// Degenerate triangles (two equal welded ids) and repeated ones (same three
// ids in any order) are dropped; the survivors are sorted by their ids.
TEST(processmesh, droppedandsortedtriangles) {
    // Pool of corners at distinct positions; pool[9] has pool[0]'s position
    // with another normal.
    std::vector<mqocorner> pool;
    // Distinct positions, so two pool entries below 9 cannot weld with each other.
    for (int i = 0; i < 9; ++i) pool.push_back(corner(float(i), float(i * i), 0));
    pool.push_back(corner(0, 0, 0, 1, 0, 0));
    struct dropcase {
        const char* name;
        // Pool numbers are not vertex ids: ids are given in order of first use. In "reversedfirst"
        // pool entry 2 comes first and becomes vertex 0, so the triangle 2, 1, 0 is expected as 0,
        // 1, 2.
        std::vector<int> triangles;  // pool entries, three per triangle
        const char* record;
        std::vector<uint32_t> indices;
    };
    // A repeat lowers the triangle count but not dgn, which counts triangles with two equal ids.
    // Sorting uses the ids in ascending order while the output keeps the corner order: 6, 0, 3 has
    // the key 0, 3, 6 and so goes before 3, 4, 5. Vertices used just by dropped triangles remain,
    // as in "unusedvertexstays" with 5 vertices for one triangle.
    const std::vector<dropcase> cases = {
        {"samepositionothernormal", {0, 9, 1}, " (v=3 3) (dgn=0) (t=1)", {0, 1, 2}},
        {"degenerate", {0, 1, 2, 3, 3, 4}, " (v=6 5) (dgn=1) (t=1)", {0, 1, 2}},
        {"twice", {0, 1, 2, 0, 1, 2}, " (v=6 3) (dgn=0) (t=1)", {0, 1, 2}},
        {"rotatedlater", {0, 1, 2, 3, 4, 5, 1, 2, 0}, " (v=9 6) (dgn=0) (t=2)", {0, 1, 2, 3, 4, 5}},
        {"reversedfirst", {2, 1, 0, 3, 4, 5, 0, 1, 2}, " (v=9 6) (dgn=0) (t=2)", {0, 1, 2, 3, 4, 5}},
        {"firstkeepsitsorder", {0, 1, 2, 3, 1, 0, 0, 3, 1}, " (v=9 4) (dgn=0) (t=2)", {0, 1, 2, 3, 1, 0}},
        {"sorted", {0, 1, 2, 3, 4, 5, 6, 0, 3}, " (v=9 7) (dgn=0) (t=3)", {0, 1, 2, 6, 0, 3, 3, 4, 5}},
        {"unusedvertexstays", {0, 1, 2, 5, 6, 5}, " (v=6 5) (dgn=1) (t=1)", {0, 1, 2}},
    };
    for (const dropcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mqocorner> corners;
        for (int i : c.triangles) corners.push_back(pool[size_t(i)]);
        tmxglpatch patch;
        processed r = run(patch, corners);
        EXPECT_EQ(r.log, std::string(c.record) + " (notex) (ts=1) (ok)\n");
        EXPECT_EQ(r.indices, c.indices);
        EXPECT_EQ(patch.nfaces, static_cast<int32_t>(c.indices.size() / 3));
    }
}

TEST(processmesh, everytriangledropped) {
    tmxglpatch patch;
    // The first and third corners weld, leaving two vertices and a triangle with a repeated id.
    processed r = run(patch, {corner(0, 0, 0), corner(1, 0, 0), corner(0, 0, 0)});
    EXPECT_EQ(r.log, " (v=3 2) (dgn=1) (t=0) (notex) (ts=1) (ok)\n");
    EXPECT_EQ(patch.nverts, 2);
    EXPECT_EQ(patch.nfaces, 0);
    EXPECT_EQ(patch.nindices, 0);
    EXPECT_EQ(patch.nstripindices, 0);
    EXPECT_NE(patch.stripindices, nullptr);  // an empty strip array
}

// Two-byte indices below 65536 vertices, four-byte from there on.
TEST(processmesh, indexsize) {
    for (int32_t nverts : {65535, 65536}) {
        SCOPED_TRACE(nverts);
        std::vector<mqocorner> corners;
        // Distinct x values prevent welding. 65535 is a multiple of 3, but 65536 leaves one corner
        // over, so the loop below appends copies of corners 0 and 1. These weld again, which
        // completes the last triangle without adding vertices.
        for (int32_t i = 0; i < nverts; ++i) corners.push_back(corner(float(i), 0, 0));
        while (corners.size() % 3) corners.push_back(corners[corners.size() % 3 - 1]);
        tmxglpatch patch;
        processed r = run(patch, corners);
        EXPECT_EQ(patch.nverts, nverts);
        EXPECT_EQ(patch.indexsize, nverts == 65535 ? 2 : 4);
        // The last vertex must be reachable in both the index list and the strip. An id of 65535
        // that lost bits would lower the maximum.
        EXPECT_EQ(*std::max_element(r.indices.begin(), r.indices.end()), uint32_t(nverts - 1));
        EXPECT_EQ(*std::max_element(r.strip.begin(), r.strip.end()), uint32_t(nverts - 1));
        std::vector<int32_t> ids(r.strip.begin(), r.strip.end());
        // Decoding the strip must give back as many triangles as the patch has, at either index
        // width.
        EXPECT_EQ(stripcheck::decode(ids.data(), int32_t(ids.size())).size(), size_t(patch.nfaces));
    }
}

// The vertex layout by the two flags and the additional sets.
TEST(processmesh, vertexformat) {
    struct formatcase {
        bool normals, tex;
        int nextra;
        int32_t size, texoffset, normaloffset, coordoffset;
        std::vector<int32_t> extraoffsets;
        const char* flags;
    };
    // The order is texture coordinates, normal, position and then two floats per additional set.
    // With both flags and two sets that is 2 + 3 + 3 + 2 + 2 = 12, with the sets at 8 and 10. A
    // part that is left out has offset -1 and takes no room.
    const std::vector<formatcase> cases = {
        {true, true, 0, 8, 0, 2, 5, {}, ""},
        {true, false, 0, 6, -1, 0, 3, {}, " (notex)"},
        {false, true, 0, 5, 0, -1, 2, {}, " (nonormals)"},
        {false, false, 0, 3, -1, -1, 0, {}, " (nonormals) (notex)"},
        {true, true, 2, 12, 0, 2, 5, {8, 10}, ""},
        {false, false, 3, 9, -1, -1, 0, {3, 5, 7}, " (nonormals) (notex)"},
    };
    // The 24 values all differ, so a float written to the wrong place shows up.
    const mqocorner a = corner(1, 2, 3, 4, 5, 6, 7, 8), b = corner(9, 10, 11, 12, 13, 14, 15, 16),
                    c = corner(17, 18, 19, 20, 21, 22, 23, 24);
    for (const formatcase& f : cases) {
        SCOPED_TRACE(testing::Message() << f.normals << f.tex << f.nextra);
        std::vector<std::vector<float>> extra;
        for (int j = 0; j < f.nextra; ++j) {
            std::vector<float> set;
            // Three values per corner, so corner b owns 3, 4 and 5 of a set. The first two are
            // expected in the vertex, 103 and 104 for the first set.
            for (int i = 0; i < 9; ++i) set.push_back(100.0f * float(j + 1) + float(i));
            extra.push_back(set);
        }
        tmxglpatch patch;
        processed r = run(patch, {a, b, c}, f.normals, f.tex, true, true, extra);
        EXPECT_EQ(r.log, std::string(" (v=3 3) (dgn=0) (t=1)") + f.flags + " (ts=1) (ok)\n");
        EXPECT_EQ(patch.vf_size, f.size);
        EXPECT_EQ(patch.vf_texcoordoffset[0], f.texoffset);
        EXPECT_EQ(patch.vf_texcoordsize[0], f.tex ? 2 : 0);
        EXPECT_EQ(patch.vf_normaloffset, f.normaloffset);
        EXPECT_EQ(patch.vf_normalsize, f.normals ? 3 : 0);
        EXPECT_EQ(patch.vf_coordoffset, f.coordoffset);
        EXPECT_EQ(patch.vf_coordsize, 3);
        EXPECT_EQ(patch.vf_coloroffset, -1);
        EXPECT_EQ(patch.vf_colorsize, 0);
        // Slot 0 belongs to the corners' own u and v; slots 1 to 3 belong to the additional sets,
        // and an unused one reads offset -1 and size 0.
        for (int j = 1; j < 4; ++j) {
            const bool present = j <= f.nextra;
            EXPECT_EQ(patch.vf_texcoordoffset[j], present ? f.extraoffsets[size_t(j - 1)] : -1);
            EXPECT_EQ(patch.vf_texcoordsize[j], present ? 2 : 0);
        }
        // The second vertex (corner b) in the layout.
        ASSERT_EQ(r.vertices.size(), size_t(3 * f.size));
        const float* v = &r.vertices[size_t(f.size)];
        EXPECT_EQ(v[f.coordoffset], 9);
        EXPECT_EQ(v[f.coordoffset + 2], 11);
        if (f.normals) {
            EXPECT_EQ(v[f.normaloffset + 1], 13);
        }
        if (f.tex) {
            EXPECT_EQ(v[f.texoffset + 1], 16);
        }
        for (int j = 0; j < f.nextra; ++j) {
            EXPECT_EQ(v[f.extraoffsets[size_t(j)]], 100.0f * float(j + 1) + 3);
            EXPECT_EQ(v[f.extraoffsets[size_t(j)] + 1], 100.0f * float(j + 1) + 4);
        }
    }
}

TEST(processmesh, stripswitches) {
    {
        tmxglpatch patch;
        // With strip making off, the record has no ts entry and there is no strip array.
        processed r = run(patch, twotriangles(), true, false, false, true);
        EXPECT_EQ(r.log, " (v=6 4) (dgn=0) (t=2) (notex) (ok)\n");
        EXPECT_EQ(patch.nstripindices, 0);
        EXPECT_EQ(patch.stripindices, nullptr);
    }
    {
        tmxglpatch patch;
        // Strips are asked for but stitching is off. The record says ts=0 and the array is null,
        // unlike the empty but allocated array of a patch whose triangles were all dropped.
        processed r = run(patch, twotriangles(), true, false, true, false);
        EXPECT_EQ(r.log, " (v=6 4) (dgn=0) (t=2) (notex) (ts=0) (ok)\n");
        EXPECT_EQ(patch.nstripindices, 0);
        EXPECT_EQ(patch.stripindices, nullptr);
    }
}

// A patch filled twice holds only the second result.
TEST(processmesh, refill) {
    tmxglpatch patch;
    // The tetrahedron leaves 12 vertices and 4 faces behind, more than the second mesh needs, so
    // leftovers would show in the counts or indices.
    run(patch, tetrahedron());
    processed r = run(patch, twotriangles());
    EXPECT_EQ(patch.nverts, 4);
    EXPECT_EQ(r.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// The weld and the repeat test give what an ordered set of vertex keys and
// an ordered set of triangle keys give.
TEST(processmesh, matchesorderedsets) {
    std::mt19937 random(4242);
    // Few values, so that welds and repeats are common: x and z take three distinct values, u two,
    // and y and the normal one, since -0 equals 0. That allows at most 3 * 3 * 2 = 18 vertices for
    // up to 120 corners. NaN must stay out of this list, as the ordered map below needs a
    // consistent ordering.
    const float values[] = {0.0f, -0.0f, 1.0f, 0.5f};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<mqocorner> corners(3 * (1 + random() % 40));
        for (mqocorner& c : corners) {
            c = corner(values[random() % 4], values[random() % 2], values[random() % 4], 0, 0, values[random() % 2],
                       values[random() % 3], 0);
        }
        // Reference: lexicographic order over position, u, v, normal.
        auto key = [](const mqocorner& c) { return std::make_tuple(c.px, c.py, c.pz, c.u, c.v, c.nx, c.ny, c.nz); };
        std::map<decltype(key(corners[0])), int32_t> seen;
        std::vector<mqocorner> vertices;
        std::vector<int32_t> welded;
        for (const mqocorner& c : corners) {
            // emplace leaves an existing entry alone, so a repeated corner gets the id of the
            // first one, and the vertex stored keeps the first one's zero signs.
            auto [it, inserted] = seen.emplace(key(c), static_cast<int32_t>(vertices.size()));
            if (inserted) vertices.push_back(c);
            welded.push_back(it->second);
        }
        std::map<std::array<int32_t, 3>, std::array<int32_t, 3>> triangles;
        for (size_t t = 0; t < welded.size(); t += 3) {
            std::array<int32_t, 3> abc = {welded[t], welded[t + 1], welded[t + 2]};
            if (abc[0] == abc[1] || abc[1] == abc[2] || abc[0] == abc[2]) continue;
            // Keyed by the sorted ids, with the triangle in its own order as the value. The first
            // of several repeats wins, and walking the map gives the triangles in sorted order,
            // which is the order processmesh must produce.
            triangles.emplace(stripcheck::sorted(abc), abc);
        }
        std::vector<uint32_t> want;
        for (const auto& [k, abc] : triangles) want.insert(want.end(), abc.begin(), abc.end());

        tmxglpatch patch;
        processed r = run(patch, corners);
        ASSERT_EQ(patch.nverts, static_cast<int32_t>(vertices.size()));
        for (size_t v = 0; v < vertices.size(); ++v) {
            const float* out = &r.vertices[6 * v];
            // Bytes are compared, not values, so a vertex that took -0 from a later corner in
            // place of the first one's +0 fails. The position sits behind the three normal floats.
            EXPECT_EQ(std::memcmp(out + 3, &vertices[v].px, 12), 0) << "vertex " << v;
            EXPECT_EQ(std::memcmp(out, &vertices[v].nx, 12), 0) << "vertex " << v;
        }
        EXPECT_EQ(r.indices, want);
    }
}

TEST(storestripindices, reportsidsthatdonotfit) {
    const int32_t ids[] = {1, 70000, 65535};
    {
        tmreport report;
        uint16_t narrow[3] = {};
        storestripindices(ids, 3, 2, narrow, report);
        EXPECT_EQ(testutil::printed(report), "ERROR:  bummer strip problem = 1 70000\n");
        EXPECT_EQ(narrow[0], 1);
        // The id is cut to its low 16 bits, 70000 - 65536 = 4464, and storing goes on with the
        // next one. 65535 is the largest id that fits, and it brings no message.
        EXPECT_EQ(narrow[1], 70000 & 0xFFFF);
        EXPECT_EQ(narrow[2], 65535);
    }
    tmreport report;
    uint32_t wide[3] = {};
    // Four-byte storage takes the same ids unchanged and reports nothing.
    storestripindices(ids, 3, 4, wide, report);
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(wide[1], 70000u);
}

TEST(preparemesh, buildsandappendsthemesh) {
    tmxgllist<tmxglgeometry> list;
    struct meshcase {
        const char* name;
        std::vector<mqocorner> corners;
        bool texture;
        bool open;
        const char* record;  // the closedness message first, then the part's record
        int32_t npoints;
    };
    // The patch welds on whole corners and the polyhedron on positions alone, so the tetrahedron
    // has 12 vertices but 4 points. The sheet is open because its two triangles have 5 distinct
    // edges where a closed surface would have 3.
    const std::vector<meshcase> cases = {
        {"sheet", twotriangles(), false, true,
         "ERROR:  mesh 'sheet' is open! (wrong number of edges 3!=5)\n (v=6 4) (dgn=0) (t=2) (notex) (ts=1) (ok)\n", 4},
        {"tetra", tetrahedron(), true, false, " (v=12 12) (dgn=0) (t=4) (ts=1) (ok)\n", 4},
    };
    int32_t count = 0;
    for (const meshcase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy to compare with at the end, which shows that preparemesh leaves the caller's
        // corners as they were.
        const std::vector<mqocorner> before = c.corners;
        std::string text;
        bool open;
        {
            tmreport report;
            meshlayout layout;
            layout.texcoords = c.texture;
            // Takes a triangle count, not a corner count. The material id is 7 for the first mesh
            // and 8 for the second.
            open = preparemesh(list, c.corners.data(), tmstring(c.name), int32_t(c.corners.size() / 3), layout,
                               7 + count, report);
            text = testutil::printed(report);
        }
        EXPECT_EQ(open, c.open);
        // count goes up here, after the call has used it, so the material check further down
        // subtracts 1 again. The list is shared by both cases, and the tail is the mesh just
        // appended.
        ASSERT_EQ(list.count, ++count);
        EXPECT_EQ(text, c.record);
        auto* mesh = dynamic_cast<tmxglmesh*>(list.tail->object);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->name, tmstring(c.name));
        EXPECT_EQ(mesh->npatches(), 1);
        EXPECT_EQ(mesh->patches[0].materialid, 7 + count - 1);
        EXPECT_EQ(mesh->polyhedron.npoints, c.npoints);
        EXPECT_EQ(mesh->polyhedron.isopen, c.open ? 1 : 0);
        // Neither case contains a degenerate or repeated triangle, so the face count equals the
        // number of triangles passed in.
        EXPECT_EQ(mesh->patches[0].nfaces, int32_t(c.corners.size() / 3));
        EXPECT_EQ(std::memcmp(before.data(), c.corners.data(), before.size() * sizeof(mqocorner)), 0);
    }
}

TEST(preparemesh, thecornersmaygoassoonasthemeshhasreadthem) {
    // The same mesh whether or not the caller wipes and releases the corners
    // when told they are read: nothing reads them after the call.
    const std::vector<mqocorner> sets[] = {twotriangles(), tetrahedron()};
    for (const std::vector<mqocorner>& corners : sets) {
        tmxgllist<tmxglgeometry> plain, released;
        tmreport plainreport, releasedreport;
        meshlayout layout;
        layout.texcoords = true;
        const int32_t ntriangles = int32_t(corners.size() / 3);
        const bool open = preparemesh(plain, corners.data(), tmstring("part"), ntriangles, layout, 3, plainreport);
        // A separate copy, because the callback destroys it while the loop still needs corners.
        std::vector<mqocorner> owned = corners;
        int calls = 0;
        const bool releasedopen =
            preparemesh(released, owned.data(), tmstring("part"), ntriangles, layout, 3, releasedreport, [&] {
                ++calls;
                const float nan = std::nanf("");
                // Overwritten before the release, so that a late read through a stale pointer
                // would tend to bring NaN into the mesh rather than values that happen to be
                // right.
                std::fill(owned.begin(), owned.end(), corner(nan, nan, nan, nan, nan, nan, nan, nan));
                // Swapping with an empty temporary gives up the storage when the temporary dies;
                // clear would keep the capacity allocated.
                std::vector<mqocorner>().swap(owned);
            });
        // A second call would write to nothing, but the caller releases its memory here, so the
        // notice must come exactly once.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(releasedopen, open);
        EXPECT_EQ(testutil::printed(releasedreport), testutil::printed(plainreport));
        auto* a = dynamic_cast<tmxglmesh*>(plain.tail->object);
        auto* b = dynamic_cast<tmxglmesh*>(released.tail->object);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const tmxglpatch &p = a->patches[0], &q = b->patches[0];
        // The sizes are asserted before the memory is compared, because the byte counts below come
        // from the plain mesh and would overrun a smaller released one.
        ASSERT_EQ(q.nverts, p.nverts);
        ASSERT_EQ(q.vf_size, p.vf_size);
        ASSERT_EQ(q.nindices, p.nindices);
        ASSERT_EQ(q.nstripindices, p.nstripindices);
        EXPECT_EQ(std::memcmp(q.vertices, p.vertices, size_t(p.nverts) * size_t(p.vf_size) * sizeof(float)), 0);
        EXPECT_EQ(readindices(q.indices, q.nindices, q.indexsize), readindices(p.indices, p.nindices, p.indexsize));
        EXPECT_EQ(readindices(q.stripindices, q.nstripindices, q.indexsize),
                  readindices(p.stripindices, p.nstripindices, p.indexsize));
        ASSERT_EQ(b->polyhedron.npoints, a->polyhedron.npoints);
        // The polyhedron is checked as well as the patch, since both are built from the corners
        // and either could have read them too late.
        EXPECT_EQ(std::memcmp(b->polyhedron.points, a->polyhedron.points,
                              size_t(a->polyhedron.npoints) * sizeof(tmvector3f)),
                  0);
    }
}
