/*
 * Checks tmpolyhedra from raw points and triangles through to welded points, filtered faces,
 * normals, bounds and mass, then the moving of a whole tmxglmesh and the closedness verdict of
 * makepolyhedron. The build tests mostly hand 4-byte indices to build and read the result back
 * through faceindex, so the expectations do not depend on the stored index width. Floats are
 * compared by value where the sign of zero is unimportant and by bit pattern where it or a NaN
 * payload counts. Tests that fill the arrays by hand must call allocate first, and
 * computefacenormals again after moving a point.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "mesh/makepolyhedron.h"
#include "tests/testutil.h"
#include "xgl/model.h"

namespace {

using tri = std::array<uint32_t, 3>;

std::vector<uint32_t> flatten(const std::vector<tri>& tris) {
    std::vector<uint32_t> out;
    for (const tri& t : tris) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// The last argument is the size in bytes of one index and must match the element type of idx. The
// triangle count is passed, not the index count, so two triangles give 2 while idx holds 6
// entries.
void build(tmpolyhedra& p, const std::vector<tmvector3f>& points, const std::vector<tri>& tris) {
    std::vector<uint32_t> idx = flatten(tris);
    p.build(points.data(), int32_t(points.size()), idx.data(), int32_t(tris.size()), 4);
}

// Runs over nindices, which counts corners and not faces. Going through faceindex gives the same
// vector whether the polyhedron stores 2-byte or 4-byte indices.
std::vector<uint32_t> faces(const tmpolyhedra& p) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < p.nindices; ++i) out.push_back(p.faceindex(i));
    return out;
}

// Needed because == cannot tell -0 from +0 and finds a NaN unequal to itself; the bit pattern
// settles both.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

const float qnan = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(polyhedra, allocate) {
    // An index count of 0 asks for three per face, so 2 faces give 6, while a count above zero is
    // taken as given: 4 faces with 7 stay at 7. The width changes at 65536 points and not at
    // 65535. The last row asks for nothing and still expects non-null arrays.
    struct {
        int32_t npoints, nfaces, nindices;
        int32_t wantindices, wantsize;
    } cases[] = {{3, 1, 0, 3, 2}, {65535, 2, 0, 6, 2}, {65536, 2, 0, 6, 4}, {10, 4, 7, 7, 2}, {0, 0, 0, 0, 2}};
    for (const auto& c : cases) {
        tmpolyhedra p;
        // Stale values go in first, so that the checks below show allocate resetting them: no
        // edges, open, and a radius of -1.
        p.nedges = 5;
        p.isopen = 0;
        p.sphereradius = 2;
        p.allocate(c.npoints, c.nfaces, c.nindices);
        EXPECT_EQ(p.npoints, c.npoints);
        EXPECT_EQ(p.nfaces, c.nfaces);
        EXPECT_EQ(p.nindices, c.wantindices);
        EXPECT_EQ(p.indexsize, c.wantsize);
        EXPECT_EQ(p.nedges, 0);
        EXPECT_EQ(p.isopen, 1);
        EXPECT_EQ(p.sphereradius, -1);
        EXPECT_NE(p.points, nullptr);
        EXPECT_NE(p.faceindices, nullptr);
        EXPECT_NE(p.facenormals, nullptr);
    }
}

TEST(polyhedra, twotrianglesoup) {
    // Two triangles sharing the edge (1,0,0)-(0,1,0), given as six corners.
    std::vector<tmvector3f> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    tmpolyhedra p;
    build(p, pts, {{0, 1, 2}, {3, 4, 5}});
    EXPECT_EQ(p.npoints, 4);
    EXPECT_EQ(p.nfaces, 2);
    EXPECT_EQ(p.nindices, 6);
    EXPECT_EQ(p.indexsize, 2);
    // Corner 3 repeats point 1 and corner 5 repeats point 2, so corner 4 becomes the fourth
    // distinct point, number 3. The second triangle {3, 4, 5} therefore reads {1, 3, 2}.
    EXPECT_EQ(faces(p), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    const tmvector3f want[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(p.points[i] == want[i]) << i;
    for (int f = 0; f < 2; ++f) EXPECT_TRUE(p.facenormals[f] == (tmvector3f{0, 0, 1})) << f;
    EXPECT_NE(p.edgelist, nullptr);
    EXPECT_EQ(p.nedges, 0);
}

TEST(polyhedra, builddropsdegenerateandrepeatedtriangles) {
    // Six distinct points; (0,0,0) appears again as point 6 and as -0 in point 7.
    std::vector<tmvector3f> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1},
                                   {0, 0, 0}, {-0.0f, 0, -0.0f}};
    // The expected faces fix how a repeat is recognised. A triple whose smallest index comes last
    // is turned to start with it, so {1, 2, 0} is stored as {0, 1, 2} and matches an earlier {0,
    // 1, 2}. One with the smallest in the middle, such as {2, 0, 1}, is stored as it stands and
    // counts as a different triangle. Order of input is kept among the survivors.
    struct {
        const char* label;
        std::vector<tri> tris;
        std::vector<uint32_t> want;
    } cases[] = {
        {"repeated index", {{0, 1, 1}, {0, 1, 2}, {2, 2, 2}}, {0, 1, 2}},
        {"equal positions", {{0, 6, 1}, {0, 1, 2}}, {0, 1, 2}},
        {"-0 equals +0", {{1, 7, 0}, {3, 4, 5}}, {3, 4, 5}},
        {"rotation by one is a repeat", {{0, 1, 2}, {1, 2, 0}}, {0, 1, 2}},
        {"smallest last is a repeat", {{1, 2, 0}, {0, 1, 2}}, {0, 1, 2}},
        {"rotation by two is kept", {{0, 1, 2}, {2, 0, 1}}, {0, 1, 2, 2, 0, 1}},
        {"reverse is kept", {{0, 1, 2}, {0, 2, 1}}, {0, 1, 2, 0, 2, 1}},
        {"repeat after other drops", {{3, 4, 5}, {0, 6, 1}, {4, 4, 2}, {4, 5, 3}, {0, 1, 2}, {3, 4, 5}},
         {3, 4, 5, 0, 1, 2}},
        // 6 welds into 0 only after the repeat test: both are kept.
        {"equal after welding", {{0, 1, 2}, {6, 1, 2}}, {0, 1, 2, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tmpolyhedra p;
        build(p, pts, c.tris);
        EXPECT_EQ(p.npoints, 6);  // every input point is welded, used or not
        EXPECT_EQ(p.nfaces, int32_t(c.want.size() / 3));
        EXPECT_EQ(faces(p), c.want);
    }
}

TEST(polyhedra, welding) {
    std::vector<tmvector3f> pts = {{0.0f, 1, 2}, {qnan, 0, 0}, {-0.0f, 1, 2}, {qnan, 0, 0},
                                   {3, -0.0f, 0}, {3, 0.0f, -0.0f}, {0.0f, 1, 2}};
    tmpolyhedra p;
    build(p, pts, {});
    // The seven inputs map to 0, 1, 0, 2, 3, 3, 0. The two NaN points stay apart because NaN is
    // not equal to itself, while points differing just in the sign of a zero become one.
    ASSERT_EQ(p.npoints, 4);
    EXPECT_EQ(bits(p.points[0].x), bits(0.0f));  // the first seen is kept
    EXPECT_TRUE(std::isnan(p.points[1].x));
    EXPECT_TRUE(std::isnan(p.points[2].x));
    // Input points 4 and 5 weld, and y keeps the -0 of point 4, the earlier one.
    EXPECT_EQ(bits(p.points[3].y), bits(-0.0f));
    EXPECT_EQ(p.nfaces, 0);
    EXPECT_NE(p.facenormals, nullptr);
}

// A face with a corner that is NaN (of any sign and payload) or infinite
// has the one NaN in its face normal; the points keep their bits.
TEST(polyhedra, facenormalsofnonfinitecornersarethecanonicalnan) {
    const float inf = std::numeric_limits<float>::infinity();
    // The words differ in sign and payload, and the two infinities are included because
    // subtracting or multiplying them can produce a NaN during the cross product.
    for (uint32_t w : {0x7FC00000u, 0xFFC00000u, 0x7FC00001u, 0xFFFFFFFFu, 0x7F800001u, bits(inf), bits(-inf)}) {
        SCOPED_TRACE(testing::Message() << std::hex << w);
        const float odd = std::bit_cast<float>(w);
        const std::vector<tmvector3f> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {odd, 0, 1}, {0, odd, odd}};
        tmpolyhedra p;
        // Face 0 uses finite corners and must stay a proper normal. Faces 1 to 3 use point 3,
        // point 4 or both.
        build(p, pts, {{0, 1, 2}, {0, 1, 3}, {0, 3, 4}, {1, 4, 2}});
        ASSERT_EQ(p.nfaces, 4);
        EXPECT_EQ(bits(p.facenormals[0].z), bits(1.0f));
        int nans = 0;
        for (int32_t f = 1; f < 4; ++f)
            for (float c : {p.facenormals[f].x, p.facenormals[f].y, p.facenormals[f].z})
                if (std::isnan(c)) {
                    ++nans;
                    EXPECT_EQ(bits(c), 0x7FC00000u) << f;
                }
        // The loop checks just the components that are NaN, so without this lower bound it would
        // pass even if none were.
        EXPECT_GE(nans, 3);
        // The five points are distinct, so none weld and point i still corresponds to pts[i]. The
        // coordinates are read as three consecutive floats starting at x.
        for (int32_t i = 0; i < p.npoints; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(bits((&p.points[i].x)[k]), bits((&pts[size_t(i)].x)[k])) << i;
    }
}

TEST(polyhedra, buildwithnotriangles) {
    tmpolyhedra p;
    // Null pointers are acceptable here because both counts are 0; the normal and edge arrays must
    // still be non-null.
    p.build(nullptr, 0, nullptr, 0, 4);
    EXPECT_EQ(p.npoints, 0);
    EXPECT_EQ(p.nfaces, 0);
    EXPECT_EQ(p.nindices, 0);
    EXPECT_NE(p.facenormals, nullptr);
    EXPECT_NE(p.edgelist, nullptr);
}

TEST(polyhedra, indexwidthboundary) {
    for (int32_t n : {65535, 65536}) {
        std::vector<tmvector3f> pts(static_cast<size_t>(n));
        // x equals i, so no two points weld and the point count stays exactly at the boundary
        // being tested.
        for (int32_t i = 0; i < n; ++i) pts[size_t(i)] = {float(i), float(i % 7), 0};
        tmpolyhedra p;
        // Uses the highest index, 65534 or 65535. The second still fits in 16 bits, but the width
        // follows the point count, so 65536 points expect 4 bytes. The smallest index is first, so
        // the triple is stored unturned.
        build(p, pts, {{0, uint32_t(n - 1), uint32_t(n / 2)}});
        EXPECT_EQ(p.npoints, n);
        EXPECT_EQ(p.indexsize, n >= 65536 ? 4 : 2);
        EXPECT_EQ(faces(p), (std::vector<uint32_t>{0, uint32_t(n - 1), uint32_t(n / 2)}));
    }
}

TEST(polyhedra, sixteenbitinput) {
    std::vector<tmvector3f> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const uint16_t idx[] = {0, 1, 2, 0, 3, 1, 1, 2, 0};
    tmpolyhedra p;
    // The final 2 matches the uint16_t input. The third triangle {1, 2, 0} turns into {0, 1, 2}
    // and is dropped as a repeat of the first.
    p.build(pts.data(), 4, idx, 3, 2);
    EXPECT_EQ(faces(p), (std::vector<uint32_t>{0, 1, 2, 0, 3, 1}));
}

TEST(polyhedra, outofrangeindexisdropped) {
    std::vector<tmvector3f> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tmpolyhedra p;
    // With three points the valid indices are 0 to 2, so 3 is the first one out of range. The
    // triangle holding it goes, and the good one after it stays.
    build(p, pts, {{0, 1, 3}, {0, 1, 2}});
    EXPECT_EQ(faces(p), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(polyhedra, facenormals) {
    // The normal points along (p1 - p0) x (p2 - p0). In the second row that is (0, 0, 2) x (0, 3,
    // 0) = (-6, 0, 0), which has unit length as (-1, 0, 0). The collinear row has a zero cross
    // product and expects a zero vector, not the NaN that dividing by its length would give.
    struct {
        tmvector3f p0, p1, p2, want;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 0}, {0, 0, 2}, {0, 3, 0}, {-1, 0, 0}},
        {{1, 1, 1}, {1, 1, 5}, {4, 1, 1}, {0, 1, 0}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},  // distinct but collinear
        {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {0, 0, 1}},
    };
    tmpolyhedra p;
    p.allocate(3 * 5, 5, 0);
    for (int f = 0; f < 5; ++f) {
        p.points[3 * f] = cases[f].p0;
        p.points[3 * f + 1] = cases[f].p1;
        p.points[3 * f + 2] = cases[f].p2;
        // The cast is valid because allocate chose 2-byte indices for these 15 points. With 65536
        // or more points it would write the wrong width.
        for (int k = 0; k < 3; ++k) static_cast<uint16_t*>(p.faceindices)[3 * f + k] = uint16_t(3 * f + k);
    }
    p.computefacenormals();
    for (int f = 0; f < 5; ++f) {
        EXPECT_TRUE(p.facenormals[f] == cases[f].want) << f;
        EXPECT_FALSE(std::isnan(p.facenormals[f].x)) << f;
    }
    // A general triangle gives a unit normal at right angles to its edges.
    p.points[0] = {0.3f, -1.7f, 2.2f};
    p.points[1] = {4.1f, 0.6f, -0.9f};
    p.points[2] = {-2.5f, 3.3f, 1.4f};
    // Normals are stored values, so moving the corners of face 0 changes nothing until they are
    // computed again.
    p.computefacenormals();
    tmvector3f n = p.facenormals[0];
    EXPECT_NEAR(length(n), 1.0f, 1e-6f);
    // The edges are about 5.4 and 5.8 long and scale the rounding error of the dot product, hence
    // a looser tolerance than for the length.
    EXPECT_NEAR(dot(n, p.points[1] - p.points[0]), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(n, p.points[2] - p.points[0]), 0.0f, 1e-5f);
}

TEST(polyhedra, boundingbox) {
    tmpolyhedra p;
    tmvector3d lo, hi;
    // With no points there is nothing to shrink the starting box, so lo stays at the largest
    // double and hi at its negative. Callers can recognise an empty box by lo being greater than
    // hi.
    p.boundingbox(lo, hi);
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ(lo.x, big);
    EXPECT_EQ(lo.z, big);
    EXPECT_EQ(hi.y, -big);
    // No faces are allocated, so the box has to come from the points themselves.
    p.allocate(3, 0, 0);
    p.points[0] = {1, -2, 3};
    p.points[1] = {-4, 5, 0.5f};
    p.points[2] = {2, 0, -6};
    p.boundingbox(lo, hi);
    EXPECT_EQ(lo.x, -4);
    EXPECT_EQ(lo.y, -2);
    EXPECT_EQ(lo.z, -6);
    EXPECT_EQ(hi.x, 2);
    EXPECT_EQ(hi.y, 5);
    EXPECT_EQ(hi.z, 3);
}

namespace {

// The closed, outward-facing surface of an axis-aligned box.
void makebox(tmpolyhedra& p, tmvector3f lo, tmvector3f hi) {
    std::vector<tmvector3f> pts;
    // Bits 1, 2 and 4 of i pick the high side in x, y and z, so corner 5 is (hi.x, lo.y, hi.z).
    // The index table below depends on this numbering.
    for (int i = 0; i < 8; ++i)
        pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    // Winding decides the sign of the volume. For {0, 2, 3} on a unit box the edges are (0, 1, 0)
    // and (1, 1, 0), whose cross product (0, 0, -1) points out of the low z side.
    std::vector<tri> tris = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                             {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    build(p, pts, tris);
}

// The inertia is for unit mass about the centroid, not about the origin and not scaled by volume,
// which is why the box of volume 24 expects values near 1 and 2.
void expectmass(tmpolyhedra& p, double volume, tmvector3d centroid, const double (&inertia)[9]) {
    double v;
    tmvector3d c;
    tmmatrix3d m;
    p.massproperties(v, c, m);
    EXPECT_NEAR(v, volume, 1e-9);
    EXPECT_NEAR(c.x, centroid.x, 1e-9);
    EXPECT_NEAR(c.y, centroid.y, 1e-9);
    EXPECT_NEAR(c.z, centroid.z, 1e-9);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], inertia[i], 1e-9) << i;
}

}  // namespace

TEST(polyhedra, massproperties) {
    {
        SCOPED_TRACE("unit cube");
        tmpolyhedra p;
        makebox(p, {0, 0, 0}, {1, 1, 1});
        const double s = 1.0 / 6;
        expectmass(p, 1, {0.5, 0.5, 0.5}, {s, 0, 0, 0, s, 0, 0, 0, s});
    }
    {
        SCOPED_TRACE("off-origin box 2 x 3 x 4");
        tmpolyhedra p;
        makebox(p, {1, -2, 5}, {3, 1, 9});
        // Unit-mass box a x b x c: Ixx = (b^2 + c^2) / 12, ...
        expectmass(p, 24, {2, -0.5, 7}, {25.0 / 12, 0, 0, 0, 20.0 / 12, 0, 0, 0, 13.0 / 12});
    }
    {
        // Corner tetrahedron: volume 1/6, centroid 1/4; about the centroid
        // x^2 averages 3/80 and xy -1/80, so Ixx = 3/40 and Ixy = 1/80.
        SCOPED_TRACE("corner tetrahedron");
        tmpolyhedra p;
        build(p, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
        // The diagonal is the sum of two averaged squares, 3/80 + 3/80 = 3/40. The off-diagonal
        // terms are the negated averages of the products, so they come out positive.
        const double d = 3.0 / 40, o = 1.0 / 80;
        expectmass(p, 1.0 / 6, {0.25, 0.25, 0.25}, {d, o, o, o, d, o, o, o, d});
    }
    {
        SCOPED_TRACE("no volume");
        tmpolyhedra p;
        // A single flat triangle encloses no volume, and the centroid and inertia must come back
        // as zeros; a NaN from dividing by the volume would fail the comparisons.
        build(p, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        expectmass(p, 0, {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
}

TEST(polyhedra, transformandworldpoint) {
    tmxglmesh mesh;
    build(mesh.polyhedron, {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}, {{0, 1, 2}});
    mesh.setpatches(1);
    tmxglpatch& patch = mesh.patch(0);
    patch.nverts = 2;
    // Five floats per vertex with the position at 2 to 4, so vertex 1 has its position in floats 7
    // to 9. The 9s and 8s in verts are filler that transform must leave alone.
    patch.vf_size = 5;
    patch.vf_coordoffset = 2;
    patch.vf_coordsize = 3;
    patch.vertices = static_cast<float*>(tmalloc(2 * 5 * sizeof(float), "test", tmfill::zero));
    const float verts[] = {9, 9, 1, 2, 3, 8, 8, 4, 5, 6};
    std::memcpy(patch.vertices, verts, sizeof verts);

    // Scale by 2 along x, then translate by (10, 20, 30).
    tmmatrix4f m = tmmatrix4fidentity();
    // Elements 12 to 14 hold the translation, so (4, 5, 6) becomes (2 * 4 + 10, 5 + 20, 6 + 30) =
    // (18, 25, 36).
    m.m[0] = 2;
    m.m[12] = 10;
    m.m[13] = 20;
    m.m[14] = 30;

    mesh.matrix = m;
    // The matrix is already set, but worldpoint must ignore it until has_matrix is on.
    mesh.has_matrix = 0;
    tmvector3f w = mesh.worldpoint(1);
    EXPECT_TRUE(w == (tmvector3f{4, 5, 6}));
    mesh.has_matrix = 1;
    w = mesh.worldpoint(1);
    EXPECT_TRUE(w == (tmvector3f{18, 25, 36}));

    mesh.has_matrix = 0;
    tmvector3d c;
    double r;
    // allocate also leaves the radius at -1, so the sphere is asked for before the move.
    // Afterwards the field must read -1, so that no radius from the old positions remains.
    mesh.boundingsphere(c, r);
    mesh.transform(m);
    EXPECT_EQ(mesh.polyhedron.sphereradius, -1);
    EXPECT_TRUE(mesh.point(0) == (tmvector3f{12, 22, 33}));
    EXPECT_TRUE(mesh.point(2) == (tmvector3f{24, 28, 40}));
    const float moved[] = {9, 9, 12, 22, 33, 8, 8, 18, 25, 36};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(patch.vertices[i], moved[i]) << i;
    // transform has written the move into the points and vertices. Turning the matrix on as well
    // would apply it twice in worldpoint.
    EXPECT_EQ(mesh.has_matrix, 0);
}

TEST(polyhedra, makepolyhedron) {
    tmreport report;

    auto corner = [](float x, float y, float z) { return mqocorner{0, 0, 0, 0, 0, x, y, z}; };
    std::vector<mqocorner> corners = {corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, 0),
                                      corner(1, 0, 0), corner(1, 1, 0), corner(0, 1, 0)};
    tmpolyhedra p;
    EXPECT_TRUE(makepolyhedron(p, corners.data(), 6, tmstring("pair"), report));
    EXPECT_EQ(p.npoints, 4);
    EXPECT_EQ(p.nfaces, 2);
    // This is not the number of distinct edges, which is 5 for the pair and is what the message
    // reports.
    EXPECT_EQ(p.nedges, 6);
    EXPECT_EQ(p.isopen, 1);
    EXPECT_TRUE(p.facenormals[1] == (tmvector3f{0, 0, 1}));
    // Two triangles of a closed surface would share their edges in pairs, 2 * 3 / 2 = 3, but this
    // pair has four outer edges and one shared, 5.
    EXPECT_EQ(testutil::printed(report), "ERROR:  mesh 'pair' is open! (wrong number of edges 3!=5)\n");

    // A closed surface, and then an empty one, on the same polyhedron.
    std::vector<mqocorner> tetra;
    const tmvector3f v[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Four faces need 4 * 3 / 2 = 6 edges, and a tetrahedron has 6, so it passes as closed and the
    // return value is false.
    for (const tri& t : std::vector<tri>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})
        for (uint32_t i : t) tetra.push_back(corner(v[i].x, v[i].y, v[i].z));
    EXPECT_FALSE(makepolyhedron(p, tetra.data(), 12, tmstring("tetra"), report));
    EXPECT_EQ(p.npoints, 4);
    EXPECT_EQ(p.nedges, 6);
    EXPECT_FALSE(makepolyhedron(p, nullptr, 0, tmstring("empty"), report));
    EXPECT_EQ(p.nfaces, 0);
    EXPECT_NE(p.facenormals, nullptr);
    EXPECT_NE(p.edgelist, nullptr);
    // The text is unchanged, so neither the closed surface nor the empty one added a message.
    EXPECT_EQ(testutil::printed(report), "ERROR:  mesh 'pair' is open! (wrong number of edges 3!=5)\n");
}
