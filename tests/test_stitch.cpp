/*
 * Checks that stitchstrips joins separate strips into one by repeating ids between them. Both
 * tests go through a helper that packs the strips into the length-prefixed input and guards the
 * output's end. One test compares exact ids; the other decodes random strips before and after
 * joining and compares the triangles.
 */
#include <gtest/gtest.h>

#include <random>

#include "mesh/stitch.h"
#include "tests/stripcheck.h"

namespace {

// Builds the generator's buffer (length, ids, ...) from strips.
std::vector<int32_t> buffer(const std::vector<std::vector<int32_t>>& strips) {
    std::vector<int32_t> b;
    for (const auto& s : strips) {
        b.push_back(static_cast<int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

std::vector<int32_t> stitch(const std::vector<std::vector<int32_t>>& strips) {
    std::vector<int32_t> in = buffer(strips);
    size_t room = 8;
    // A join adds at most three ids, so the last 8 slots must keep their -7 fill.
    for (const auto& s : strips) room += s.size() + 3;
    std::vector<int32_t> out(room, -7);
    int32_t n = stitchstrips(in.data(), static_cast<int32_t>(strips.size()), out.data());
    EXPECT_LE(static_cast<size_t>(n), room - 8);
    for (size_t i = static_cast<size_t>(n); i < room; ++i) EXPECT_EQ(out[i], -7) << "written past the end";
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

TEST(stitchstrips, joins) {
    struct stitchcase {
        const char* name;
        std::vector<std::vector<int32_t>> strips;
        std::vector<int32_t> joined;
    };
    const std::vector<stitchcase> cases = {
        {"none", {}, {}},
        {"one", {{2, 0, 2, 1}}, {2, 0, 2, 1}},
        {"oddfirst", {{1, 3, 1, 2, 0}, {7, 8, 9}}, {1, 3, 1, 2, 0, 0, 7, 7, 7, 8, 9}},
        {"evenfirst", {{0, 1, 2, 3}, {4, 5, 6}}, {0, 1, 2, 3, 3, 4, 4, 5, 6}},
        {"three", {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9}}, {0, 1, 2, 2, 3, 3, 3, 4, 5, 6, 6, 7, 7, 8, 9}},
    };
    for (const stitchcase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stitch(c.strips), c.joined);
    }
}

// Every strip keeps its triangles with their winding, and the joins draw
// nothing.
TEST(stitchstrips, keepswinding) {
    std::mt19937 random(99);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::vector<int32_t>> strips(random() % 6);
        std::vector<stripcheck::triangle> want;
        for (auto& s : strips) {
            // Lengths run from 3 to 11, so joins follow both odd and even strips.
            s.resize(3 + random() % 9);
            for (int32_t& id : s) id = static_cast<int32_t>(random() % 20);
            std::vector<stripcheck::triangle> drawn = stripcheck::decode(s.data(), static_cast<int32_t>(s.size()));
            want.insert(want.end(), drawn.begin(), drawn.end());
        }
        std::vector<int32_t> joined = stitch(strips);
        std::vector<stripcheck::triangle> got = stripcheck::decode(joined.data(), static_cast<int32_t>(joined.size()));
        for (auto& t : want) t = stripcheck::rotated(t);
        for (auto& t : got) t = stripcheck::rotated(t);
        // Sorting ignores drawing order, yet a triangle drawn twice still counts twice.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}
