// Ear clipping of faces with five or more corners: exact clip orders for
// convex and concave rings, rings with repeated and collinear points, a
// spiral of 1,024 corners, and rings without a plane.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "mesh/polygon.h"

namespace {

using triangle = std::array<int32_t, 3>;  // (p, v, n) as clipped

struct polygoncase {
    const char* name;
    std::vector<tmvector3f> points;
    std::vector<triangle> expected;  // empty: only the general checks
    bool simple;                     // the triangles tile the ring without overlap
};

// Twice the signed area of the ring in the plane z = 0 (or x = c: y, z).
double ringarea(const std::vector<tmvector3f>& p, bool onx) {
    double a = 0;
    for (size_t j = 0; j < p.size(); ++j) {
        const tmvector3f& s = p[j];
        const tmvector3f& t = p[(j + 1) % p.size()];
        a += onx ? double(s.y) * t.z - double(t.y) * s.z : double(s.x) * t.y - double(t.x) * s.y;
    }
    return a;
}

double trianglearea(const tmvector3f& a, const tmvector3f& b, const tmvector3f& c, bool onx) {
    if (onx) return (double(b.y) - a.y) * (double(c.z) - a.z) - (double(b.z) - a.z) * (double(c.y) - a.y);
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

std::vector<tmvector3f> flat(std::initializer_list<std::array<float, 2>> uv) {
    std::vector<tmvector3f> p;
    for (const auto& q : uv) p.push_back({q[0], q[1], 0.0f});
    return p;
}

// A simple spiral: out along one arm, back along a parallel one.
std::vector<tmvector3f> spiral(int k) {
    std::vector<tmvector3f> p;
    const int half = k / 2;
    for (int i = 0; i < half; ++i) {
        const double t = 0.05 * i, r = 1.0 + 0.3 * t;
        p.push_back({float(r * std::cos(t)), float(r * std::sin(t)), 0.0f});
    }
    for (int i = half - 1; i >= 0; --i) {
        const double t = 0.05 * i, r = 1.0 + 0.3 * t + 0.5;
        p.push_back({float(r * std::cos(t)), float(r * std::sin(t)), 0.0f});
    }
    return p;
}

std::vector<polygoncase> cases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<tmvector3f> pentagon = flat({{0, 0}, {2, 0}, {3, 1.5f}, {1, 3}, {-1, 1.5f}});
    std::vector<tmvector3f> clockwise(pentagon.rbegin(), pentagon.rend());
    std::vector<tmvector3f> onx;
    for (const tmvector3f& q : pentagon) onx.push_back({5.0f, q.x, q.y});
    const std::vector<triangle> fan5 = {{1, 2, 3}, {1, 3, 4}, {1, 4, 0}};
    return {
        {"convexpentagon", pentagon, fan5, true},
        {"convexclockwise", clockwise, fan5, true},
        {"convexonxplane", onx, fan5, true},
        {"lshape", flat({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}), {{1, 2, 3}, {3, 4, 5}, {3, 5, 0}, {1, 3, 0}},
         true},
        {"arrow", flat({{0, 1}, {2, 1}, {2, 0}, {4, 2}, {2, 4}, {2, 3}, {0, 3}}),
         {{1, 2, 3}, {3, 4, 5}, {1, 3, 5}, {1, 5, 6}, {1, 6, 0}}, true},
        // Slots 2 and 3 hold one point: neither is an ear of a flat triangle,
        // and the point of p is no obstacle for the ear at slot 4.
        {"repeatedvertex", flat({{0, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 2}}), {{3, 4, 0}, {3, 0, 1}, {1, 2, 3}}, true},
        {"collinear", flat({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}), {{1, 2, 3}, {1, 3, 4}, {1, 4, 0}}, true},
        {"spiral1024", spiral(1024), {}, true},
        // No plane: every clip falls back to the anchor's successor.
        {"samepoint", std::vector<tmvector3f>(6, tmvector3f{1, 2, 3}), {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 0}},
         false},
        {"nanpoint", flat({{0, 0}, {2, 0}, {nan, 1}, {1, 3}, {-1, 1}}), fan5, false},
    };
}

}  // namespace

TEST(polygon, clipordersandareas) {
    auto work = std::make_unique<polygonwork>();
    for (const polygoncase& c : cases()) {
        SCOPED_TRACE(c.name);
        const size_t k = c.points.size();
        std::vector<int32_t> out(3 * (k - 2) + 3, -7);
        ASSERT_EQ(earclip(out.data(), c.points.data(), k, *work), k - 2);
        EXPECT_EQ(out[3 * (k - 2)], -7) << "wrote past k - 2 triangles";

        std::vector<triangle> got;
        std::vector<int> clipped(k, 0);
        for (size_t t = 0; t < k - 2; ++t) {
            const triangle tri = {out[3 * t], out[3 * t + 1], out[3 * t + 2]};
            for (int32_t s : tri) {
                ASSERT_TRUE(s >= 0 && s < int32_t(k));
            }
            EXPECT_TRUE(tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]);
            ++clipped[tri[1]];
            got.push_back(tri);
        }
        if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected);
        }
        if (!c.simple) continue;

        // The triangles tile the ring: their areas, each taken positive, add
        // up to the ring's.
        const bool onx = c.points[0].x == 5.0f;
        double sum = 0;
        for (const triangle& t : got)
            sum += std::fabs(trianglearea(c.points[t[0]], c.points[t[1]], c.points[t[2]], onx));
        const double area = std::fabs(ringarea(c.points, onx));
        EXPECT_NEAR(sum, area, 1e-9 * area);
    }
}

TEST(polygon, refusesringsoutsideitsrange) {
    auto work = std::make_unique<polygonwork>();
    std::vector<tmvector3f> points(kpolygonmaxcorners + 1, tmvector3f{0, 0, 0});
    std::vector<int32_t> out(3 * kpolygonmaxcorners, -7);
    EXPECT_EQ(earclip(out.data(), points.data(), 2, *work), 0u);
    EXPECT_EQ(earclip(out.data(), points.data(), kpolygonmaxcorners + 1, *work), 0u);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(earclip(out.data(), points.data(), 3, *work), 1u);
    EXPECT_EQ(out[0], 1);  // (anchor, its successor, the one after)
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
}
