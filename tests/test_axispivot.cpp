#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mqo/axispivot.h"
#include "xgl/model.h"

namespace {

using tri = std::array<uint32_t, 3>;

// Fills the polyhedron directly (no welding or dropping).
void fill(tmpolyhedra& p, const std::vector<tmvector3f>& pts, const std::vector<tri>& tris) {
    p.allocate(int32_t(pts.size()), int32_t(tris.size()), 0);
    for (size_t i = 0; i < pts.size(); ++i) p.points[i] = pts[i];
    for (size_t f = 0; f < tris.size(); ++f)
        for (int k = 0; k < 3; ++k) static_cast<uint16_t*>(p.faceindices)[3 * f + k] = uint16_t(tris[f][k]);
}

// A rectangle in the plane x = x0 facing +x, spanning [y0, y1] x [z0, z1],
// as a fan of four triangles about its centre, so that every corner counts
// equally in the scatter.
void addplate(std::vector<tmvector3f>& pts, std::vector<tri>& tris, float x0, float y0, float y1, float z0,
              float z1) {
    uint32_t b = uint32_t(pts.size());
    pts.push_back({x0, (y0 + y1) / 2, (z0 + z1) / 2});
    pts.push_back({x0, y0, z0});
    pts.push_back({x0, y1, z0});
    pts.push_back({x0, y1, z1});
    pts.push_back({x0, y0, z1});
    for (uint32_t k = 0; k < 4; ++k) tris.push_back({b, b + 1 + k, b + 1 + (k + 1) % 4});
}

// The closed surface of an axis-aligned box, facing outwards.
void addbox(std::vector<tmvector3f>& pts, std::vector<tri>& tris, tmvector3f lo, tmvector3f hi) {
    uint32_t b = uint32_t(pts.size());
    for (int i = 0; i < 8; ++i)
        pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    const tri faces[] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                         {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const tri& t : faces) tris.push_back({b + t[0], b + t[1], b + t[2]});
}

void expectnear(const tmvector3f& got, const tmvector3f& want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

bool samebits(const tmvector3f& a, const tmvector3f& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(axispivot, thinstripfacingforward) {
    // A thin box whose front face is a strip 10 long along y and 0.02 high.
    // The strip's diagonal corners count twice in the scatter, which turns
    // the axis by about 7e-4 from y.
    std::vector<tmvector3f> pts;
    std::vector<tri> tris;
    addbox(pts, tris, {0, -3, 2.99f}, {1, 7, 3.01f});
    tmpolyhedra p;
    fill(p, pts, tris);
    tmvector3f pivot = {9, 9, 9}, axis = {9, 9, 9};
    ASSERT_TRUE(axisandpivot(p, pivot, axis));
    expectnear(pivot, {1, 2, 3}, 1e-5f);
    expectnear(axis, {0, 1, 0}, 1e-3f);
    EXPECT_NEAR(length(axis), 1, 1e-6f);
}

TEST(axispivot, tilt) {
    // A fan-shaped plate 8 long along y, 1 wide, centred at (2, 1, 0), whose
    // normal is turned from +x towards +z by the given angle.
    for (float degrees : {30.0f, 50.0f}) {
        SCOPED_TRACE(degrees);
        float a = degrees * 0.0174532924f;
        float c = std::cos(a), s = std::sin(a);
        tmvector3f across = {-s, 0, c};  // in the plate, at right angles to y
        auto at = [&](float y, float t) { return tmvector3f{2 + across.x * t, 1 + y, across.z * t}; };
        std::vector<tmvector3f> pts = {at(0, 0), at(-4, -0.5f), at(4, -0.5f), at(4, 0.5f), at(-4, 0.5f)};
        std::vector<tri> tris = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
        tmpolyhedra p;
        fill(p, pts, tris);
        tmvector3f n = cross(pts[1] - pts[0], pts[2] - pts[0]);
        ASSERT_NEAR(n.x / length(n), c, 1e-6f);  // the plate faces the way intended
        tmvector3f pivot = {7, 7, 7}, axis = {8, 8, 8};
        bool found = axisandpivot(p, pivot, axis);
        if (degrees < 45) {
            ASSERT_TRUE(found);
            expectnear(pivot, {2, 1, 0}, 1e-5f);
            expectnear(axis, {0, 1, 0}, 1e-5f);
        } else {
            EXPECT_FALSE(found);
            EXPECT_TRUE(samebits(pivot, {7, 7, 7}));
            EXPECT_TRUE(samebits(axis, {8, 8, 8}));
        }
    }
}

TEST(axispivot, largestpatchwins) {
    struct {
        const char* label;
        float firstlength, secondlength;  // along y; both are 1 high in z
        tmvector3f want;
    } cases[] = {
        {"areas 2 and 3", 2, 3, {0, 11.5f, 0.5f}},
        {"areas 3 and 2", 3, 2, {0, 1.5f, 0.5f}},
        {"equal areas: the earlier one", 2, 2, {0, 1, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<tmvector3f> pts;
        std::vector<tri> tris;
        addplate(pts, tris, 0, 0, c.firstlength, 0, 1);
        addplate(pts, tris, 0, 10, 10 + c.secondlength, 0, 1);
        tmpolyhedra p;
        fill(p, pts, tris);
        tmvector3f pivot, axis;
        ASSERT_TRUE(axisandpivot(p, pivot, axis));
        // The centroid weight 0.333333 sits 1e-6 below a third.
        expectnear(pivot, c.want, 2e-5f);
        expectnear(axis, {0, 1, 0}, 1e-5f);
    }
}

TEST(axispivot, noforwardface) {
    struct {
        const char* label;
        std::vector<tmvector3f> pts;
        std::vector<tri> tris;
    } cases[] = {
        {"plate facing up", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
        {"plate facing back", {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}, {{0, 2, 1}}},
        {"collinear corners", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}, {{0, 1, 2}}},
        {"no faces", {{0, 0, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tmpolyhedra p;
        fill(p, c.pts, c.tris);
        tmvector3f pivot = {1, 2, 3}, axis = {4, 5, 6};
        EXPECT_FALSE(axisandpivot(p, pivot, axis));
        EXPECT_TRUE(samebits(pivot, {1, 2, 3}));
        EXPECT_TRUE(samebits(axis, {4, 5, 6}));
    }
}

TEST(axispivot, tinypatches) {
    {
        // Area far below 1e-6: the pivot is the origin.
        SCOPED_TRACE("tiny area");
        tmpolyhedra p;
        fill(p, {{5, 1, 1}, {5, 1.0001f, 1}, {5, 1, 1.0001f}}, {{0, 1, 2}});
        tmvector3f pivot, axis;
        ASSERT_TRUE(axisandpivot(p, pivot, axis));
        EXPECT_TRUE(samebits(pivot, {0, 0, 0}));
        EXPECT_TRUE(std::isfinite(axis.x) && std::isfinite(axis.y) && std::isfinite(axis.z));
        EXPECT_NEAR(length(axis), 1, 1e-5f);
    }
    {
        // So small that the scatter sum has no length in float: the axis
        // keeps its last finite value.
        SCOPED_TRACE("underflow");
        tmpolyhedra p;
        fill(p, {{0, 0, 0}, {0, 1e-15f, 0}, {0, 0, 1e-15f}}, {{0, 1, 2}});
        tmvector3f pivot, axis;
        ASSERT_TRUE(axisandpivot(p, pivot, axis));
        EXPECT_TRUE(samebits(pivot, {0, 0, 0}));
        EXPECT_TRUE(samebits(axis, {0, 1, 0}));
    }
}

// ---------------------------------------------------------------------------
// The pairwise relabelling loop, step by step, as the reference for the
// near-linear patch labelling and for everything computed from the labels.
namespace {

struct reference {
    std::vector<int32_t> forward, label;
    bool found = false;
    tmvector3f pivot = {0, 0, 0}, axis = {0, 1, 0};
};

reference literal(const tmpolyhedra& p) {
    reference r;
    auto P = [&p](int32_t t, int k) { return p.points[p.faceindex(3 * t + k)]; };
    auto area = [&](int32_t t) { return 0.5f * length(cross(P(t, 1) - P(t, 0), P(t, 2) - P(t, 0))); };
    for (int32_t t = 0; t < p.nfaces; ++t) {
        tmvector3f n = cross(P(t, 1) - P(t, 0), P(t, 2) - P(t, 0));
        if (n.x / length(n) > 0.707f) {
            r.forward.push_back(t);
            r.label.push_back(int32_t(r.label.size()));
        }
    }
    const int32_t nf = int32_t(r.forward.size());
    for (int32_t i = 0; i < nf; ++i)
        for (int32_t j = i + 1; j < nf; ++j) {
            if (r.label[size_t(i)] == r.label[size_t(j)]) continue;
            bool share = false;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    if (p.faceindex(3 * r.forward[size_t(i)] + a) == p.faceindex(3 * r.forward[size_t(j)] + b))
                        share = true;
            if (!share) continue;
            int32_t lo = std::min(r.label[size_t(i)], r.label[size_t(j)]);
            int32_t hi = std::max(r.label[size_t(i)], r.label[size_t(j)]);
            for (int32_t& l : r.label)
                if (l == hi) l = lo;
        }
    if (nf == 0) return r;
    r.found = true;
    float bestarea = 0;
    int32_t best = 0;
    for (int32_t L = 0; L < nf; ++L) {
        float a = 0;
        for (int32_t i = 0; i < nf; ++i)
            if (r.label[size_t(i)] == L) a += area(r.forward[size_t(i)]);
        if (a > bestarea) {
            bestarea = a;
            best = L;
        }
    }
    tmvector3f s = {0, 0, 0};
    float A = 0;
    for (int32_t i = 0; i < nf; ++i) {
        if (r.label[size_t(i)] != best) continue;
        int32_t t = r.forward[size_t(i)];
        tmvector3f c = (P(t, 0) + P(t, 1) + P(t, 2)) * 0.333333f;
        float a = area(t);
        s = s + a * c;
        A += a;
    }
    if (A > 1e-6f) r.pivot = s * (1.0f / A);
    for (int step = 0; step < 4; ++step) {
        tmvector3f sum = {0, 0, 0};
        for (int32_t i = 0; i < nf; ++i) {
            if (r.label[size_t(i)] != best) continue;
            for (int k = 0; k < 3; ++k) {
                tmvector3f d = P(r.forward[size_t(i)], k) - r.pivot;
                sum = sum + dot(r.axis, d) * d;
            }
        }
        r.axis = sum * (1.0f / length(sum));
    }
    return r;
}

}  // namespace

TEST(axispivot, labellingmatchesthepairwiseloop) {
    std::mt19937 rng(11);
    int multipatch = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        int npoints = 6 + int(rng() % 30);
        int nfaces = 1 + int(rng() % 40);
        // Thin in x, so that many faces point along x.
        std::uniform_real_distribution<float> x(0, 0.3f), yz(-1, 1);
        std::vector<tmvector3f> pts;
        for (int i = 0; i < npoints; ++i) pts.push_back({x(rng), yz(rng), yz(rng)});
        std::vector<tri> tris;
        for (int f = 0; f < nfaces; ++f) {
            uint32_t a = rng() % npoints, b = rng() % npoints, c = rng() % npoints;
            if (a == b || b == c || a == c) continue;
            tris.push_back({a, b, c});
        }
        tmpolyhedra p;
        fill(p, pts, tris);

        reference want = literal(p);
        std::vector<int32_t> forward, labels;
        forwardpatches(p, forward, labels);
        EXPECT_EQ(forward, want.forward);
        EXPECT_EQ(labels, want.label);
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] != 0) {
                ++multipatch;
                break;
            }

        tmvector3f pivot = {5, 5, 5}, axis = {5, 5, 5};
        EXPECT_EQ(axisandpivot(p, pivot, axis), want.found);
        if (want.found) {
            EXPECT_TRUE(samebits(pivot, want.pivot));
            EXPECT_TRUE(samebits(axis, want.axis));
        }
    }
    // The meshes must exercise more than one patch now and then.
    EXPECT_GT(multipatch, 50);
}
