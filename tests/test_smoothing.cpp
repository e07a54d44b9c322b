// Smoothing of position groups: the normal index against a plain search,
// and smoothnormals against the literal pass-by-pass clustering on groups
// large enough to take the indexed path and on small ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "mesh/normalindex.h"
#include "mesh/smoothing.h"
#include "tests/smoothref.h"
#include "tests/testutil.h"

namespace {

constexpr float kdeg = 0.0174532924f;
const float kfacets[] = {0.0f, 30.0f, 59.5f, 90.0f, 100.0f, 180.0f};

float threshold(float degrees) {
    return static_cast<float>(std::cos(static_cast<double>(degrees * kdeg)));
}

tmvector3f unit(double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    return {static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l)};
}

// Normals of every kind the comparisons must get right: a small pool used
// over and over, fresh unit normals, normals one ulp off a pool normal,
// normals that sit right at the facet angle from a pool normal, lengths off
// one, zero, NaN, and a few with huge, tiny or infinite components.
class normalsource {
public:
    normalsource(unsigned seed, float degrees) : random_(seed), degrees_(degrees) {
        for (int i = 0; i < 12; ++i) pool_.push_back(fresh());
    }

    tmvector3f next() {
        const int kind = pick(100);
        if (kind < 30) return pool_[pick(static_cast<int>(pool_.size()))];
        if (kind < 50) return fresh();
        if (kind < 60) {
            tmvector3f n = pool_[pick(static_cast<int>(pool_.size()))];
            float* c = &n.x + pick(3);
            *c = std::nextafter(*c, pick(2) ? 2.0f : -2.0f);
            return n;
        }
        if (kind < 75) return atfacet();
        if (kind < 82) {
            // Lengths as tiny triangles give them: anywhere from 0.72 to
            // 1.45, or a little off one.
            tmvector3f n = fresh();
            const float s = static_cast<float>(pick(2) ? real(0.72, 1.45) : real(1 - 1e-4, 1 + 1e-4));
            return {n.x * s, n.y * s, n.z * s};
        }
        if (kind < 89) return pick(2) ? tmvector3f{0.0f, 0.0f, 0.0f} : tmvector3f{-0.0f, 0.0f, -0.0f};
        if (kind < 95) return {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f};
        if (kind < 97) return {std::numeric_limits<float>::infinity(), 0.0f, 0.0f};
        if (kind < 99) return {1e30f, -1e30f, 0.0f};
        return {1e-30f, 0.0f, 0.0f};
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
    tmvector3f fresh() { return unit(real(-1, 1), real(-1, 1), real(-1, 1) + 1e-9); }

    // A pool normal turned by the facet angle (give or take a rounding)
    // about a random axis at right angles to it.
    tmvector3f atfacet() {
        const tmvector3f a = pool_[pick(static_cast<int>(pool_.size()))];
        const tmvector3f r = fresh();
        const double ax = a.x, ay = a.y, az = a.z;
        double px = ay * r.z - az * r.y, py = az * r.x - ax * r.z, pz = ax * r.y - ay * r.x;
        const double pl = std::sqrt(px * px + py * py + pz * pz);
        if (pl == 0) return a;
        px /= pl;
        py /= pl;
        pz /= pl;
        const double angle = static_cast<double>(degrees_) * 3.14159265358979 / 180.0 + real(-1e-6, 1e-6);
        const double c = std::cos(angle), s = std::sin(angle);
        return unit(ax * c + px * s, ay * c + py * s, az * c + pz * s);
    }

    std::mt19937 random_;
    float degrees_;
    std::vector<tmvector3f> pool_;
};

bool samebits(tmvector3f a, tmvector3f b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using smoothref::passbypass;

// Fans of triangles around a few shared positions (each fan one position
// group of `size` corners), their rims on random points, with normals from
// the source.
std::vector<mqocorner> fans(std::mt19937& random, normalsource& normals, const std::vector<int>& sizes) {
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::vector<mqocorner> k;
    for (size_t f = 0; f < sizes.size(); ++f) {
        const tmvector3f hub = {static_cast<float>(f), 0.5f, -0.25f};
        for (int t = 0; t < sizes[f]; ++t) {
            const tmvector3f n = normals.next();
            const tmvector3f p[3] = {hub, {coordinate(random), coordinate(random), coordinate(random)},
                                     {coordinate(random), coordinate(random), coordinate(random)}};
            for (int i = 0; i < 3; ++i) k.push_back({0, 0, n.x, n.y, n.z, p[i].x, p[i].y, p[i].z});
        }
    }
    // Shuffle whole triangles so the fans interleave.
    std::vector<size_t> order(k.size() / 3);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<mqocorner> shuffled;
    for (size_t t : order) shuffled.insert(shuffled.end(), k.begin() + 3 * t, k.begin() + 3 * t + 3);
    return shuffled;
}

}  // namespace

// The index gives exactly what a search through every added normal gives.
TEST(normalindex, agreeswithaplainsearch) {
    for (float degrees : kfacets) {
        SCOPED_TRACE(degrees);
        const float cf = threshold(degrees);
        normalsource normals(static_cast<unsigned>(degrees * 10) + 1, degrees);
        std::mt19937 random(7);
        normalindex index;
        index.reset(cf);
        std::vector<std::pair<tmvector3f, int32_t>> added;
        int nonempty = 0;
        for (int i = 0; i < 3000; ++i) {
            const tmvector3f n = normals.next();
            int32_t want = -1;
            for (const auto& [m, cluster] : added)
                if (dot(n, m) > cf && (want < 0 || cluster < want)) want = cluster;
            ASSERT_EQ(index.smallestsimilar(n), want) << i << ": " << n.x << " " << n.y << " " << n.z;
            if (want >= 0) ++nonempty;
            const int32_t cluster = want >= 0 && random() % 4 ? want : static_cast<int32_t>(random() % 400);
            index.add(n, cluster);
            added.push_back({n, cluster});
        }
        EXPECT_GT(nonempty, 100);  // the comparison saw real matches
    }
}

// Every similar pair lies within the reach the index searches, every pair
// closer than the sure distance is similar, and for unit normals both are
// hardly different from the facet angle itself.
TEST(normalindex, reachcoverseverysimilarpair) {
    for (float degrees : kfacets) {
        SCOPED_TRACE(degrees);
        const float cf = threshold(degrees);
        normalsource normals(static_cast<unsigned>(degrees) + 5, degrees);
        std::vector<tmvector3f> pool;
        while (pool.size() < 600) {
            const tmvector3f n = normals.next();
            const float m = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
            if (m > 0 && m <= 0x1p60f) pool.push_back(n);  // the normals the grids hold
        }
        int similar = 0, sure = 0;
        for (const tmvector3f& a : pool) {
            for (const tmvector3f& b : pool) {
                const long double la = std::sqrt((long double)a.x * a.x + (long double)a.y * a.y + (long double)a.z * a.z);
                const long double lb = std::sqrt((long double)b.x * b.x + (long double)b.y * b.y + (long double)b.z * b.z);
                const long double dx = a.x / la - b.x / lb, dy = a.y / la - b.y / lb, dz = a.z / la - b.z / lb;
                const long double chord2 = dx * dx + dy * dy + dz * dz;
                const double al = static_cast<double>(la), bl = static_cast<double>(lb);
                if (chord2 < normalindex::sure2(cf, al, bl * 0.99, bl * 1.01)) {
                    ++sure;
                    ASSERT_TRUE(dot(a, b) > cf) << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
                }
                if (chord2 < normalindex::sure2(cf, al, bl, bl)) {
                    ASSERT_TRUE(dot(a, b) > cf) << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
                }
                if (!(dot(a, b) > cf)) continue;
                ++similar;
                ASSERT_LE(chord2, normalindex::reach2(cf, al, bl, bl))
                    << a.x << " " << a.y << " " << a.z << " / " << b.x << " " << b.y << " " << b.z;
                ASSERT_LE(chord2, normalindex::reach2(cf, al, bl * 0.99, bl * 1.01));
            }
        }
        EXPECT_GT(similar, 1000);
        EXPECT_GT(sure, 100);
        EXPECT_LE(normalindex::reach2(cf, 1.0, 1.0, 1.0), 2.0 - 2.0 * cf + 1e-6);
        EXPECT_GE(normalindex::sure2(cf, 1.0, 1.0, 1.0), 2.0 - 2.0 * cf - 1e-6);
    }
}

TEST(normalindex, thresholdsoutsidetheusualrange) {
    const tmvector3f up = {0, 0, 1}, zero = {0, 0, 0};
    struct row {
        float cf;
        tmvector3f added, query;
        int32_t want;
    };
    const row rows[] = {
        {std::numeric_limits<float>::quiet_NaN(), up, up, -1},  // nothing passes a NaN threshold
        {-1.0f, zero, up, 3},                                    // zeros pass a negative threshold
        {0.0f, zero, up, -1},
        {-0.5f, up, zero, 3},
        {1.0f, up, up, -1},                                      // 1 > 1 fails
        {-2.0f, {0, 0, -1}, up, 3},                              // even opposite normals pass
    };
    for (const row& r : rows) {
        normalindex index;
        index.reset(r.cf);
        index.add(r.added, 3);
        EXPECT_EQ(index.smallestsimilar(r.query), r.want) << r.cf;
    }
}

// Fans of the given sizes for each facet angle, smoothed: the normals come
// out bit for bit as the clustering pass by pass makes them. Returns how
// many corners ended with a unit normal.
namespace {
size_t matchthepasses(const std::vector<int>& sizes, float degrees, unsigned normalseed, unsigned fanseed) {
    normalsource normals(normalseed + static_cast<unsigned>(degrees), degrees);
    std::mt19937 random(fanseed + static_cast<unsigned>(degrees));
    std::vector<mqocorner> corners = fans(random, normals, sizes);
    const std::vector<mqocorner> want = passbypass(corners, degrees * kdeg);
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), degrees * kdeg);
    size_t unitnormals = 0, different = 0;
    for (size_t c = 0; c < corners.size(); ++c) {
        const tmvector3f got = {corners[c].nx, corners[c].ny, corners[c].nz};
        const tmvector3f expect = {want[c].nx, want[c].ny, want[c].nz};
        if (!samebits(got, expect) && different++ < 5)
            ADD_FAILURE() << "corner " << c << ": " << got.x << " " << got.y << " " << got.z << " instead of "
                          << expect.x << " " << expect.y << " " << expect.z;
        const float sum = std::fabs(got.x) + std::fabs(got.y) + std::fabs(got.z);
        if (sum > 0 && std::fabs(length(got) - 1.0f) < 1e-3f) ++unitnormals;
    }
    EXPECT_EQ(different, 0u);
    return unitnormals;
}
}  // namespace

// Large groups are clustered through the index.
TEST(smoothnormals, largegroupsmatchthepasses) {
    const std::vector<int> sizes = {65, 300, 1200, 7, 2000};
    const size_t ncorners = 3 * (65 + 300 + 1200 + 7 + 2000);
    for (float degrees : kfacets) {
        SCOPED_TRACE(degrees);
        EXPECT_GT(matchthepasses(sizes, degrees, 11, 3), ncorners / 2);
    }
}

// Small groups are clustered pass by pass, settling at once the corners that
// can only stay alone: many groups of 2 to 64 corners.
TEST(smoothnormals, smallgroupsmatchthepasses) {
    std::vector<int> sizes;
    for (int i = 0; i < 400; ++i) sizes.push_back(2 + i % 63);
    for (float degrees : kfacets) {
        SCOPED_TRACE(degrees);
        matchthepasses(sizes, degrees, 29, 17);
    }
}

// A fan whose face normals alternate between two directions just over the
// facet angle apart from each other keeps them apart, however long the fan.
TEST(smoothnormals, largefanoftwodirections) {
    const float degrees = 30.0f;
    const tmvector3f a = unit(0, 0, 1), b = unit(0, std::sin(0.55), std::cos(0.55));  // 31.5 degrees
    std::vector<mqocorner> corners;
    for (int t = 0; t < 500; ++t) {
        const tmvector3f n = t % 2 ? b : a;
        const float x = std::cos(t * 0.01f), y = std::sin(t * 0.01f);
        const tmvector3f p[3] = {{0, 0, 0}, {x, y, 0}, {x, y, 1}};
        for (int i = 0; i < 3; ++i) corners.push_back({0, 0, n.x, n.y, n.z, p[i].x, p[i].y, p[i].z});
    }
    const std::vector<mqocorner> want = passbypass(corners, degrees * kdeg);
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), degrees * kdeg);
    for (size_t c = 0; c < corners.size(); c += 3) {
        const tmvector3f got = {corners[c].nx, corners[c].ny, corners[c].nz};
        ASSERT_TRUE(samebits(got, {want[c].nx, want[c].ny, want[c].nz})) << c;
        // The hub corners: each direction is its own cluster, a unit normal
        // along its face normal.
        const tmvector3f face = c / 3 % 2 ? b : a;
        EXPECT_NEAR(dot(got, face), 1.0f, 1e-6f) << c;
    }
}

// NaNs of every sign and payload (a face normal of a face with a NaN or
// infinite corner, or the corner itself) come out as the one NaN, on the
// pass-by-pass path and on the indexed one; the positions keep their bits.
TEST(smoothnormals, everynanisthecanonicalnan) {
    const uint32_t nans[] = {0x7FC00000u, 0xFFC00000u, 0x7FC00001u, 0xFFFFFFFFu, 0x7F800001u};
    auto word = [](float f) { return std::bit_cast<uint32_t>(f); };
    auto nan = [](uint32_t w) { return std::bit_cast<float>(w); };
    for (int size : {3, 200}) {
        for (uint32_t w : nans) {
            SCOPED_TRACE(testing::Message() << size << " triangles, NaN " << std::hex << w);
            std::vector<mqocorner> corners;
            for (int t = 0; t < size; ++t) {
                const float x = std::cos(t * 0.03f), y = std::sin(t * 0.03f);
                // Every other face normal is the NaN, every third rim corner.
                const tmvector3f n = t % 2 ? tmvector3f{nan(w), 0, 1} : unit(x, y, 1);
                const float rim = t % 3 == 1 ? nan(w) : x;
                corners.push_back({0, 0, n.x, n.y, n.z, 0, 0, 0});
                corners.push_back({0, 0, n.x, n.y, n.z, rim, y, 0});
                corners.push_back({0, 0, n.x, n.y, n.z, x, y, 1});
            }
            const std::vector<mqocorner> read = corners;
            const std::vector<mqocorner> want = passbypass(corners, 59.5f * kdeg);
            smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), 59.5f * kdeg);
            int nannormals = 0;
            for (size_t c = 0; c < corners.size(); ++c) {
                const float got[3] = {corners[c].nx, corners[c].ny, corners[c].nz};
                for (float g : got) {
                    if (!std::isnan(g)) continue;
                    ++nannormals;
                    ASSERT_EQ(word(g), 0x7FC00000u) << c;
                }
                ASSERT_TRUE(samebits({got[0], got[1], got[2]}, {want[c].nx, want[c].ny, want[c].nz})) << c;
                ASSERT_EQ(word(corners[c].px), word(read[c].px)) << c;
            }
            EXPECT_GE(nannormals, size / 2);
        }
    }
}

// Inputs the smoothing fuzzer found, in its format (smoothref::fuzzcorners),
// checked at the group sizes the fuzzer checks.
TEST(smoothnormals, fuzzerfindings) {
    for (const char* name : {"regress_smoothing_hugerange.bin", "regress_smoothing_lonelengths.bin"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testutil::readfile(testutil::datapath(name));
        ASSERT_GE(bytes.size(), 16u);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (size_t ntriangles : smoothref::fuzzgroupsizes(bytes.size())) {
            SCOPED_TRACE(ntriangles);
            float facet;
            std::vector<mqocorner> corners = smoothref::fuzzcorners(data, bytes.size(), ntriangles, facet);
            const std::vector<mqocorner> want = passbypass(corners, facet);
            smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), facet);
            EXPECT_EQ(std::memcmp(corners.data(), want.data(), corners.size() * sizeof(mqocorner)), 0);
        }
    }
}
