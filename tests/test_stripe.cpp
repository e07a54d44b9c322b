#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "mesh/emit.h"
#include "mesh/stitch.h"
#include "mesh/stripe.h"
#include "tests/corpus.h"
#include "tests/stripcheck.h"

using stripcheck::triangle;

namespace {

constexpr int32_t ksentinel = -7;

struct stripresult {
    std::vector<int32_t> buffer;  // the words written
    int32_t nstrips = 0;
    int32_t nindices = 0;
    bool tailuntouched = true;   // nothing written past the strips
    bool complete = false;       // what stripe returned: no failure
    tmstatus status = tmstatus::ok;
    std::string log;             // the messages of the result, as printed
};

stripresult runstripe(int32_t nverts, const std::vector<triangle>& faces, const stripoptions& options = {}) {
    std::vector<int32_t> flat;
    for (const triangle& t : faces) flat.insert(flat.end(), t.begin(), t.end());
    const size_t room = 5 * faces.size() + 8;
    std::vector<int32_t> out(room, ksentinel);
    stripresult r;
    const tmresult result =
        stripe(nverts, static_cast<int32_t>(faces.size()), flat.data(), r.nstrips, r.nindices, out.data(), options);
    r.complete = result.ok();
    r.status = result.status;
    r.log = testutil::printed(result.report);
    const size_t used = static_cast<size_t>(r.nstrips) + static_cast<size_t>(r.nindices);
    r.buffer.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(used, room)));
    for (size_t i = used; i < room; ++i)
        if (out[i] != ksentinel) r.tailuntouched = false;
    return r;
}

std::vector<int32_t> stitched(const stripresult& r) {
    std::vector<int32_t> out(r.buffer.size() * 2 + 8);
    int32_t n = stitchstrips(r.buffer.data(), r.nstrips, out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

// The triangles the strips of r draw, stitched into one strip.
std::vector<triangle> drawnfaces(const stripresult& r) {
    const std::vector<int32_t> one = stitched(r);
    return stripcheck::decode(one.data(), static_cast<int32_t>(one.size()));
}

// Strips faces and gives the faces the strips draw, when stripe kept to its
// room: nothing past the strips, at most five words a face.
::testing::AssertionResult drawnwithinroom(int32_t nverts, const std::vector<triangle>& faces,
                                           std::vector<triangle>& drawn) {
    const stripresult r = runstripe(nverts, faces);
    if (!r.tailuntouched) return ::testing::AssertionFailure() << "written past the strips";
    const size_t words = static_cast<size_t>(r.nstrips + r.nindices);
    if (words > 5 * faces.size())
        return ::testing::AssertionFailure() << words << " words for " << faces.size() << " faces";
    drawn = drawnfaces(r);
    return ::testing::AssertionSuccess();
}

struct exactcase {
    const char* name;
    int32_t nverts;
    std::vector<triangle> faces;
    std::vector<int32_t> buffer;
    int32_t nstrips;
};

// How random faces are drawn: the number of vertices, then of faces, then
// the faces one after the other, each three random corners (none of them
// alike unless degenerate), followed, drawn in this order, by one chance in
// `rotated` by itself again rotated and by one in `reversed` again reversed
// (0: never).
struct facedraw {
    int32_t minverts, moreverts;  // nverts = minverts + random() % moreverts
    size_t minfaces, morefaces;   // drawn = minfaces + random() % morefaces
    bool degenerate;
    unsigned rotated, reversed;
};
struct randomfaces {
    int32_t nverts = 0;
    std::vector<triangle> faces;
};
randomfaces drawfaces(std::mt19937& random, const facedraw& how) {
    randomfaces out;
    out.nverts = how.minverts + static_cast<int32_t>(random() % static_cast<unsigned>(how.moreverts));
    const int32_t nverts = out.nverts;
    std::vector<triangle>& faces = out.faces;
    for (size_t i = 0, n = how.minfaces + random() % how.morefaces; i < n; ++i) {
        triangle t{static_cast<int32_t>(random() % nverts), static_cast<int32_t>(random() % nverts),
                   static_cast<int32_t>(random() % nverts)};
        if (!how.degenerate && (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])) continue;
        faces.push_back(t);
        if (how.rotated && random() % how.rotated == 0) faces.push_back({t[1], t[2], t[0]});
        if (how.reversed && random() % how.reversed == 0) faces.push_back({t[2], t[1], t[0]});
    }
    return out;
}
}  // namespace

// The buffers that the generator's rules give for small meshes.
TEST(stripe, exactbuffers) {
    const std::vector<exactcase> cases = {
        {"nofaces", 0, {}, {}, 0},
        {"onetriangle", 3, {{0, 1, 2}}, {4, 2, 0, 2, 1}, 1},
        {"lonetriangle", 8, {{4, 7, 5}}, {4, 5, 4, 5, 7}, 1},
        {"twotriangles", 4, {{0, 1, 2}, {2, 1, 3}}, {5, 1, 3, 1, 2, 0}, 1},
        {"fanofthree", 5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {6, 3, 4, 3, 0, 2, 1}, 1},
        {"fanoffive", 7, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}},
         {10, 5, 6, 5, 0, 4, 0, 3, 0, 2, 1}, 1},
        {"tetrahedron", 4, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, {6, 3, 1, 2, 0, 3, 1}, 1},
        // Side 0-1 has three faces: the edge keeps faces 0 and 1, face 2 still
        // counts the side as shared, so all three start in bucket 1.
        {"threefacesonaside", 5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {4, 4, 0, 1, 3, 4, 2, 0, 2, 1}, 2},
    };
    for (const exactcase& c : cases) {
        SCOPED_TRACE(c.name);
        stripresult r = runstripe(c.nverts, c.faces);
        EXPECT_EQ(r.buffer, c.buffer);
        EXPECT_EQ(r.nstrips, c.nstrips);
        EXPECT_EQ(r.nindices, static_cast<int32_t>(c.buffer.size()) - c.nstrips);
        EXPECT_TRUE(r.tailuntouched);
    }
}

// Faces the generator cannot load are reported and skipped; the others are
// numbered as if the skipped ones were not there.
TEST(stripe, skippedfaces) {
    struct skipcase {
        const char* name;
        std::vector<triangle> faces;
        const char* log;
    };
    const std::vector<skipcase> cases = {
        {"degenerate", {{1, 1, 2}, {0, 1, 2}}, "STRIPPING ERROR: (degenerate face 1 1 2)\n"},
        {"degeneratelast", {{0, 1, 2}, {2, 0, 2}}, "STRIPPING ERROR: (degenerate face 2 0 2)\n"},
        {"outofrange", {{0, 1, 9}, {0, 1, 2}, {-1, 0, 1}},
         "STRIPPING ERROR: (face vertex out of range 0 1 9)\n"
         "STRIPPING ERROR: (face vertex out of range -1 0 1)\n"},
    };
    for (const skipcase& c : cases) {
        SCOPED_TRACE(c.name);
        stripresult r = runstripe(3, c.faces);
        EXPECT_TRUE(r.complete);  // skipping a face is no failure
        EXPECT_EQ(r.log, c.log);
        EXPECT_EQ(r.buffer, (std::vector<int32_t>{4, 2, 0, 2, 1}));
    }
    stripresult r = runstripe(3, {{0, 0, 0}, {2, 1, 2}});
    EXPECT_EQ(r.nstrips, 0);
    EXPECT_EQ(r.nindices, 0);
    EXPECT_TRUE(r.tailuntouched);
}

// A failed allocation is reported with its own text and exit code, and the
// generator hands back no strips.
TEST(stripe, allocationfailures) {
    struct failcase {
        int allocation;
        const char* message;
        int code;
    };
    // Allocation order: faces, vertex list starts, vertex lists, seven edge
    // tables, two bucket entry tables, face handles, walk list.
    const std::vector<failcase> cases = {
        {1, "Out of memory !!\n", 0},
        {2, "Out of memory !\n", 0},
        {3, "Out of memory !\n", 0},
        {4, "Out of memory!\n", 1},
        {10, "Out of memory!\n", 1},
        {11, "Out of memory for the SGI adj list! (mem=8)\n", 0},
        {12, "Out of memory for the SGI adj list! (mem=8)\n", 0},
        {13, "Out of memory !!\n", 0},
        {14, "There is not enough memory to allocate for the strips\n", 0},
    };
    for (const failcase& c : cases) {
        SCOPED_TRACE(c.allocation);
        stripoptions failing;
        failing.failallocation = c.allocation;
        stripresult r = runstripe(4, {{0, 1, 2}, {2, 1, 3}}, failing);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.status, tmstatus::nomemory);
        EXPECT_EQ(r.log, std::string("STRIPPING ERROR: ") + c.message + "\nSTRIPPING ERROREXIT " +
                                  std::to_string(c.code) + "\n");
        EXPECT_EQ(r.nstrips, 0);
        EXPECT_EQ(r.nindices, 0);
        EXPECT_TRUE(r.tailuntouched);
    }
    // The failure belongs to that call: the next call is whole again.
    stripoptions failing;
    failing.failallocation = 1;
    runstripe(4, {{0, 1, 2}}, failing);
    stripresult r = runstripe(4, {{0, 1, 2}, {2, 1, 3}});
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(r.buffer, (std::vector<int32_t>{5, 1, 3, 1, 2, 0}));
}

// For a consistently wound mesh with at most two faces on a side, the strips
// draw exactly the input faces with their winding, each once, whatever the
// vertex numbering, face order and corner rotation.
TEST(stripe, consistentmeshesdrawtheirfaces) {
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const bool wrap = round % 3 == 0;
        const int w = 3 + static_cast<int>(random() % 12), h = 3 + static_cast<int>(random() % 12);
        std::vector<triangle> faces = stripcheck::grid(w, h, wrap);
        const int32_t nverts = wrap ? w * h : (w + 1) * (h + 1);
        // Drop some faces (holes keep the winding consistent).
        const unsigned dropping = random() % 4;
        std::vector<triangle> kept;
        for (const triangle& t : faces)
            if (dropping == 0 || random() % 8 != 0) kept.push_back(t);
        // Relabel, reorder and rotate.
        std::vector<int32_t> label(static_cast<size_t>(nverts));
        for (int32_t i = 0; i < nverts; ++i) label[size_t(i)] = i;
        std::shuffle(label.begin(), label.end(), random);
        std::shuffle(kept.begin(), kept.end(), random);
        for (triangle& t : kept) {
            for (int32_t& v : t) v = label[size_t(v)];
            std::rotate(t.begin(), t.begin() + random() % 3, t.end());
        }

        std::vector<triangle> drawn;
        ASSERT_TRUE(drawnwithinroom(nverts, kept, drawn));
        std::vector<triangle> want;
        for (const triangle& t : kept) want.push_back(stripcheck::rotated(t));
        for (triangle& t : drawn) t = stripcheck::rotated(t);
        std::sort(want.begin(), want.end());
        std::sort(drawn.begin(), drawn.end());
        EXPECT_EQ(drawn, want);
    }
}

// For any input, the strips draw every loadable face (in one winding or the
// other) and nothing else.
TEST(stripe, anyinputdrawsonlyitsfaces) {
    std::mt19937 random(777);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        const auto [nverts, faces] = drawfaces(random, {.minverts = 3, .moreverts = 8, .minfaces = 0, .morefaces = 40,
                                                        .degenerate = true, .rotated = 5, .reversed = 7});
        std::vector<triangle> drawn;
        ASSERT_TRUE(drawnwithinroom(nverts, faces, drawn));
        std::set<triangle> want, got;
        for (const triangle& t : faces)
            if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) want.insert(stripcheck::sorted(t));
        for (const triangle& t : drawn) got.insert(stripcheck::sorted(t));
        EXPECT_EQ(got, want);
    }
}

// Many faces on few vertices: the orientation check looks faces up by
// their ids instead of scanning the long face lists, with the very same
// strips, repeated and reversed faces included.
TEST(stripe, longfacelistsgivethesamestrips) {
    std::mt19937 random(31);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const auto [nverts, faces] = drawfaces(random, {.minverts = 4, .moreverts = 20, .minfaces = 50,
                                                        .morefaces = 3000, .degenerate = false, .rotated = 0,
                                                        .reversed = 3});
        stripoptions scan, lookup;
        scan.longlist = INT32_MAX;  // always the scan
        lookup.longlist = 0;        // always the lookup
        const stripresult scanned = runstripe(nverts, faces, scan);
        const stripresult lookedup = runstripe(nverts, faces, lookup);
        const stripresult usual = runstripe(nverts, faces);
        EXPECT_EQ(lookedup.buffer, scanned.buffer);
        EXPECT_EQ(usual.buffer, scanned.buffer);
        EXPECT_GT(scanned.nstrips, 0);
    }
}

// A walk over every face of a large closed mesh: one strip, no recursion.
TEST(stripe, largeclosedmesh) {
    std::vector<triangle> faces = stripcheck::grid(400, 300, true);
    stripresult r = runstripe(400 * 300, faces);
    std::vector<triangle> drawn = drawnfaces(r);
    EXPECT_EQ(drawn.size(), faces.size());
    EXPECT_LT(r.nstrips, 1000);
}

// A strip longer than the working strip's room makes it grow; the output is
// the same as with room to spare.
TEST(stripe, workingstripgrows) {
    std::vector<triangle> band = stripcheck::grid(200, 1, false);
    stripresult roomy = runstripe(402, band);
    ASSERT_EQ(roomy.nstrips, 1);
    ASSERT_GT(roomy.nindices, 400);

    stripoptions tightroom;
    tightroom.workingroom = 16;
    stripresult tight = runstripe(402, band, tightroom);
    EXPECT_EQ(tight.buffer, roomy.buffer);
}

namespace {

struct corpuspatch {
    int32_t nverts = 0;
    std::vector<int32_t> indices;
    std::vector<int32_t> stripindices;
    bool hasstrip = false;
};

std::vector<corpuspatch> readpatches(const std::string& path) {
    std::vector<corpuspatch> patches;
    std::vector<testutil::textnode> roots;
    std::string error;
    EXPECT_TRUE(testutil::readtextform(testutil::readfile(path), roots, error)) << error;
    for (const testutil::textnode* n : testutil::findnodes(roots, "patch", "int32")) {
        corpuspatch& p = patches.emplace_back();
        p.nverts = static_cast<int32_t>(n->integer("nverts", 0));
        if (const testutil::textnode* i = n->child("indices"))
            for (long long v : i->numbers()) p.indices.push_back(static_cast<int32_t>(v));
        if (const testutil::textnode* s = n->child("stripindices")) {
            for (long long v : s->numbers()) p.stripindices.push_back(static_cast<int32_t>(v));
            p.hasstrip = true;
        }
    }
    return patches;
}

}  // namespace

// Every patch of the expected documents of the corpus: its triangle list run
// through the generator and stitched gives exactly its strip.
TEST(stripe, corpuspatches) {
    int npatches = 0;
    for (const std::string& path : corpus::expecteddocuments()) {
        const std::vector<corpuspatch> patches = readpatches(path);
        for (size_t i = 0; i < patches.size(); ++i) {
            SCOPED_TRACE(path + " patch " + std::to_string(i));
            const corpuspatch& p = patches[i];
            ASSERT_EQ(p.indices.size() % 3, 0u);
            std::vector<triangle> faces;
            for (size_t k = 0; k < p.indices.size(); k += 3)
                faces.push_back({p.indices[k], p.indices[k + 1], p.indices[k + 2]});
            stripresult r = runstripe(p.nverts, faces);
            // The document keeps a strip only when it is shorter than the
            // triangle list.
            if (p.hasstrip) EXPECT_EQ(stitched(r), p.stripindices);
            else EXPECT_GE(stitched(r).size(), p.indices.size());
            ++npatches;
        }
    }
    EXPECT_GT(npatches, 0);
}

// The working strip grows on demand and keeps the ids it holds.
TEST(stripworking, growskeepingitsids) {
    stripworking w(4);
    EXPECT_EQ(w.capacity(), 0u);  // allocated on first use
    w.reserve(3);
    EXPECT_EQ(w.capacity(), 4u);
    for (int32_t id = 0; id < 4; ++id) w.append(id);
    w.reserve(w.length() + 7);
    EXPECT_GE(w.capacity(), 11u);
    for (int32_t id = 4; id < 11; ++id) w.append(id);
    ASSERT_EQ(w.length(), 11u);
    for (int32_t id = 0; id < 11; ++id) EXPECT_EQ(w.ids()[id], id);
    w.clear();
    EXPECT_EQ(w.length(), 0u);
}
