/*
 * Checks the smallest enclosing sphere that a polyhedron reports for its points, and when that
 * result is kept or dropped. Point sets go in through a helper that reallocates the polyhedron,
 * which also discards any sphere computed earlier. Results are compared with hand-worked spheres,
 * with random sets built around a chosen sphere, and with repeated calls. An allocation counter
 * tells a stored answer from a fresh computation, so those checks rely on the computation
 * allocating memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/tmalloc.h"
#include "xgl/miniball.h"
#include "xgl/model.h"

namespace {

void setpoints(tmpolyhedra& p, const std::vector<tmvector3f>& pts) {
    p.allocate(int32_t(pts.size()), 0, 0);
    for (size_t i = 0; i < pts.size(); ++i) p.points[i] = pts[i];
}

// The centre is double, so each float coordinate is widened before subtracting and the distance
// carries no float rounding of its own.
double dist(const tmvector3d& c, const tmvector3f& p) {
    double dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

TEST(miniball, knownspheres) {
    struct {
        const char* label;
        std::vector<tmvector3f> pts;
        tmvector3d centre;
        double radius;
    } cases[] = {
        {"one point", {{1.5f, -2, 3}}, {1.5, -2, 3}, 0},
        {"two points", {{-1, 2, 3}, {3, 2, 0}}, {1, 2, 1.5}, 2.5},
        {"box corners",
         {{1, 2, 3}, {5, 2, 3}, {1, 4, 3}, {5, 4, 3}, {1, 2, 7}, {5, 2, 7}, {1, 4, 7}, {5, 4, 7}},
         {3, 3, 5},
         3},  // half of sqrt(16 + 4 + 16)
        {"inner points do not count", {{0, 0, 0}, {0.1f, 0.2f, 0}, {10, 0, 0}, {5, 1, 1}, {4, -2, 0.5f}}, {5, 0, 0}, 5},
        {"equilateral triangle", {{0, 0, 0}, {2, 0, 0}, {1, std::sqrt(3.0f), 0}}, {1, std::sqrt(3.0) / 3, 0},
         2 / std::sqrt(3.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tmpolyhedra p;
        setpoints(p, c.pts);
        tmvector3d centre;
        double radius;
        p.boundingsphere(centre, radius);
        EXPECT_NEAR(centre.x, c.centre.x, 1e-6);
        EXPECT_NEAR(centre.y, c.centre.y, 1e-6);
        EXPECT_NEAR(centre.z, c.centre.z, 1e-6);
        EXPECT_NEAR(radius, c.radius, 1e-6);
    }
}

TEST(miniball, randomsets) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-5, 5);
    std::normal_distribution<double> g(0, 1);
    for (int round = 0; round < 50; ++round) {
        // Points on a sphere (the sphere itself is the answer) mixed with
        // points inside it.
        tmvector3d want = {coord(rng), coord(rng), coord(rng)};
        double r = 1 + round % 5;
        std::vector<tmvector3f> pts;
        for (int i = 0; i < 200; ++i) {
            double x = g(rng), y = g(rng), z = g(rng), l = std::sqrt(x * x + y * y + z * z);
            // Every third point goes inside, at most 0.9 * 6/7 = 0.77 of the radius from the
            // centre; the rest lie on the surface and determine the sphere.
            double s = (i % 3 == 0) ? r * 0.9 * (i % 7) / 7 : r;
            // Dividing by the length l turns the three normal samples into a unit direction,
            // evenly spread over the sphere.
            pts.push_back({float(want.x + s * x / l), float(want.y + s * y / l), float(want.z + s * z / l)});
        }
        tmpolyhedra p;
        setpoints(p, pts);
        tmvector3d centre;
        double radius;
        p.boundingsphere(centre, radius);
        double far = 0;
        for (const tmvector3f& q : pts) far = std::max(far, dist(centre, q));
        // Containment is held to a tight bound because it is measured on the stored float points;
        // the comparisons with r and want are looser, as rounding to float moves the points
        // slightly off the ideal sphere.
        EXPECT_LE(far, radius * (1 + 1e-9) + 1e-9) << round;
        EXPECT_NEAR(radius, r, 1e-4 * r) << round;
        EXPECT_NEAR(centre.x, want.x, 1e-3) << round;
        EXPECT_NEAR(centre.y, want.y, 1e-3) << round;
        EXPECT_NEAR(centre.z, want.z, 1e-3) << round;
    }
}

TEST(miniball, cache) {
    tmpolyhedra p;
    setpoints(p, {{4, 0, 0}});
    tmvector3d c1, c2;
    double r1, r2;
    p.boundingsphere(c1, r1);
    EXPECT_EQ(p.sphereradius, 0);  // a zero radius is a cached value
    uint32_t calls = tmalloccount();
    p.boundingsphere(c2, r2);
    EXPECT_EQ(tmalloccount(), calls);
    EXPECT_EQ(c2.x, c1.x);
    EXPECT_EQ(r2, r1);

    // The three axis points fix this sphere: centre 2/3 on each axis, radius sqrt(8/3). The origin
    // and (1, 1, 1) fall inside.
    setpoints(p, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 1}});
    EXPECT_EQ(p.sphereradius, -1);  // allocate clears it
    p.boundingsphere(c1, r1);
    calls = tmalloccount();
    p.boundingsphere(c2, r2);
    EXPECT_EQ(tmalloccount(), calls);
    p.resetsphere();
    EXPECT_EQ(p.sphereradius, -1);
    p.boundingsphere(c2, r2);
    // The count was last read before a call that allocated nothing, so any rise comes from
    // recomputing after the reset.
    EXPECT_GT(tmalloccount(), calls);
    EXPECT_EQ(c2.x, c1.x);
    EXPECT_EQ(c2.y, c1.y);
    EXPECT_EQ(c2.z, c1.z);
    EXPECT_EQ(r2, r1);

    // transform moves the points and the sphere follows.
    tmmatrix4f shift = tmmatrix4fidentity();
    // Element 12 holds the x translation.
    shift.m[12] = 10;
    p.transform(shift);
    p.boundingsphere(c2, r2);
    EXPECT_DOUBLE_EQ(c2.x, c1.x + 10);
    EXPECT_DOUBLE_EQ(r2, r1);

    // build clears it too.
    const tmvector3f tri[] = {{0, 0, 0}, {6, 0, 0}, {0, 8, 0}};
    const uint32_t idx[] = {0, 1, 2};
    p.build(tri, 3, idx, 1, 4);
    EXPECT_EQ(p.sphereradius, -1);
    p.boundingsphere(c2, r2);
    // In a right triangle the hypotenuse is the diameter: legs 6 and 8 give 10, hence radius 5.
    EXPECT_DOUBLE_EQ(r2, 5);
}

TEST(miniball, nopoints) {
    tmpolyhedra p;
    // Nonzero starting values show that the call overwrites both outputs even without points.
    tmvector3d c = {1, 2, 3};
    double r = 7;
    p.boundingsphere(c, r);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.z, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(p.sphereradius, -1);
    // Points given later are measured, not hidden behind the empty result.
    setpoints(p, {{0, 0, 0}, {0, 0, 4}});
    p.boundingsphere(c, r);
    EXPECT_EQ(r, 2);
}
