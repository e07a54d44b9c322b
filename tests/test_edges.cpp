/*
 * Builds small index-only meshes, runs tmpolyhedra::edges() on them and compares its return value,
 * open flag, counts, edge list and printed message with expected values. Meshes go in through
 * fill(), and the resulting edge list comes back through records() as tuples that can be compared,
 * sorted or checked against openlist(). The first tests use hand-made faces. The last takes the
 * faces stored in the corpus documents and expects the edge lists stored beside them, with
 * messages matching the console logs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/corpus.h"
#include "tests/testutil.h"
#include "xgl/model.h"

namespace {

using face = std::array<uint32_t, 3>;
using record = std::tuple<int32_t, int32_t, int32_t, int32_t>;

using testutil::printed;

// A polyhedron with the given faces over npoints points (positions unused).
void fill(tmpolyhedra& p, int32_t npoints, const std::vector<face>& faces) {
    p.allocate(npoints, int32_t(faces.size()), 0);
    for (int32_t i = 0; i < npoints; ++i) p.points[i] = {float(i), 0, 0};
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            // Follows the index width the polyhedron has after allocate(); an index above 65535
            // would be cut by the 16-bit cast, so cases with large indices also need a point count
            // that gives 32-bit storage.
            if (p.indexsize == 2)
                static_cast<uint16_t*>(p.faceindices)[3 * f + k] = uint16_t(faces[f][k]);
            else
                static_cast<uint32_t*>(p.faceindices)[3 * f + k] = faces[f][k];
        }
}

// Field order is neighbor, owner, v0, v1, the same as in openlist() and in the corpus comparison;
// changing it in one place breaks the others.
std::vector<record> records(const tmpolyhedra& p) {
    std::vector<record> r;
    for (int32_t i = 0; i < p.nedges; ++i)
        r.emplace_back(p.edgelist[i].neighbor, p.edgelist[i].owner, p.edgelist[i].v0, p.edgelist[i].v1);
    return r;
}

// The list expected after an open verdict: each face side on its own, in face order, with -1 for
// the neighbour. Face 0 = {0, 1, 2} gives (-1, 0, 0, 1), (-1, 0, 1, 2) and (-1, 0, 2, 0).
std::vector<record> openlist(const std::vector<face>& faces) {
    std::vector<record> r;
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            r.emplace_back(-1, int32_t(f), int32_t(faces[f][k]), int32_t(faces[f][(k + 1) % 3]));
    return r;
}

// Direction matters: {0, 1, 2} runs 0 to 1, 1 to 2 and, through the wrap-around, 2 to 0, but not 0
// to 2.
bool runs(const face& f, int32_t a, int32_t b) {
    for (int k = 0; k < 3; ++k)
        if (int32_t(f[k]) == a && int32_t(f[(k + 1) % 3]) == b) return true;
    return false;
}

// Closed and consistently wound: each of the six edges is run once in each direction, for example
// 0 to 1 by face 0 and 1 to 0 by face 1.
const std::vector<face> tetrahedron = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}};

struct edgecase {
    const char* label;
    int32_t npoints;
    std::vector<face> faces;
    bool open;
    // Three per face when open, since sides are not paired; one per distinct edge when closed. The
    // tetrahedron has 6, and with a flipped face 12.
    int32_t nedges;
    const char* message;  // without the "ERROR:  " prefix
    // In the cases below, expected is half the face sides rounded down (7 faces: 21 / 2 = 10), and
    // found is the number of distinct edges whatever their direction.
    tmedgecounts counts;  // expected, found, open, repeated
};

std::tuple<int32_t, int32_t, int32_t, int32_t> figures(const tmedgecounts& c) {
    return {c.expected, c.found, c.open, c.repeated};
}

}  // namespace

TEST(edges, verdictsmessagesandrecords) {
    const std::vector<edgecase> cases = {
        {"tetrahedron", 4, tetrahedron, false, 6, "", {6, 6, 0, 0}},
        {"single triangle", 3, {{0, 1, 2}}, true, 3, "mesh 'm' is open! (wrong number of edges 1!=3)\n",
         {1, 3, 3, 0}},
        {"two triangles sharing an edge", 4, {{0, 1, 2}, {2, 1, 3}}, true, 6,
         "mesh 'm' is open! (wrong number of edges 3!=5)\n", {3, 5, 4, 0}},
        // 1-2, 3-1 and 2-3 are each met twice in one direction; the walk
        // counts all three after the first.
        {"tetrahedron with a flipped face", 4, {{0, 1, 2}, {0, 3, 1}, {1, 2, 3}, {0, 2, 3}}, true, 12,
         "mesh 'm' is open! (more than two identical edges)\n", {6, 6, 0, 3}},
        {"triangle and its reverse", 3, {{0, 1, 2}, {0, 2, 1}}, false, 3, "", {3, 3, 0, 0}},
        {"no faces", 0, {}, false, 0, "", {0, 0, 0, 0}},
        // Right count, but 0-1 is run backwards twice, 2-3 and 0-3 only once.
        {"count right, an edge unmatched", 4, {{2, 0, 1}, {3, 2, 1}, {1, 0, 3}, {2, 1, 0}}, true, 12,
         "mesh 'm' has open edges\n", {6, 6, 2, 0}},
        {"odd face count", 4, {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}}, true, 9,
         "mesh 'm' is open! (wrong number of edges 4!=6)\n", {4, 6, 3, 0}},
        // A tetrahedron with a cone on its first face: side 0-1 is run once
        // forwards and twice backwards, every other side once each way, so
        // no pair of identical edges shows it; only the count does, with
        // fewer sides than the faces need.
        {"cone on the first face", 5,
         {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}, {1, 0, 4}, {2, 1, 4}, {0, 2, 4}}, true, 21,
         "mesh 'm' is open! (wrong number of edges 10!=9)\n", {10, 9, 0, 0}},
        {"wide indices", 70000, {{0, 69999, 1}, {0, 1, 69999}}, false, 3, "", {3, 3, 0, 0}},
    };
    // Every case also with indices far beyond the face count, which the edge
    // table handles apart from the dense ones of a built polyhedron.
    for (bool sparse : {false, true})
    for (edgecase c : cases) {
        // c is a copy, so shifting its indices leaves the table intact for the other pass.
        SCOPED_TRACE(std::string(c.label) + (sparse ? " (sparse indices)" : ""));
        if (sparse) {
            // The shift keeps which faces share which corners, so the verdict, counts and message
            // must stay the same. The indices now lie beyond the 70000 points, so positions cannot
            // be looked up through them.
            c.npoints = 70000;
            for (face& f : c.faces)
                for (uint32_t& i : f) i += 1000000;
        }
        tmreport report;
        tmpolyhedra p;
        fill(p, c.npoints, c.faces);
        bool open = p.edges(tmstring("m"), report);
        EXPECT_EQ(open, c.open);
        EXPECT_EQ(p.isopen, c.open ? 1 : 0);
        EXPECT_EQ(figures(p.edgecounts), figures(c.counts));
        ASSERT_EQ(p.nedges, c.nedges);
        // Holds for the case without faces too: a list of zero records is still allocated.
        ASSERT_NE(p.edgelist, nullptr);
        EXPECT_EQ(printed(report), c.message[0] ? std::string("ERROR:  ") + c.message : std::string());
        for (const tmmessage& m : report.messages) {
            EXPECT_STREQ(m.module, "tmxgl");
            EXPECT_EQ(m.where, "m");
        }
        std::vector<record> got = records(p);
        if (c.open) {
            // Order counts here, unlike in the closed case. The checks below need a real
            // neighbour, which open records lack, so the loop moves on.
            EXPECT_EQ(got, openlist(c.faces));
            continue;
        }
        // Closed: one record per distinct edge; the owner runs it forwards,
        // the neighbour backwards.
        std::set<std::pair<int32_t, int32_t>> pairs;
        for (const record& r : got) {
            auto [neighbor, owner, a, b] = r;
            ASSERT_GE(neighbor, 0);
            ASSERT_LT(neighbor, int32_t(c.faces.size()));
            ASSERT_GE(owner, 0);
            ASSERT_LT(owner, int32_t(c.faces.size()));
            EXPECT_TRUE(runs(c.faces[size_t(owner)], a, b));
            EXPECT_TRUE(runs(c.faces[size_t(neighbor)], b, a));
            // Ordering the two ends drops the direction, so an edge recorded once as 0-1 and again
            // as 1-0 would make the set smaller than the list.
            pairs.insert({std::min(a, b), std::max(a, b)});
        }
        EXPECT_EQ(pairs.size(), got.size());
    }
}

TEST(edges, thefirstrepeatissaidoncethewalkcountsthemall) {
    // Face 1 repeats face 0's first edge, face 3 all of face 2's: one
    // message, four repeated edges; the edges met once are open.
    tmreport report;
    tmpolyhedra p;
    std::vector<face> faces = {{0, 1, 2}, {0, 1, 3}, {4, 5, 6}, {4, 5, 6}};
    fill(p, 7, faces);
    EXPECT_TRUE(p.edges(tmstring("stop"), report));
    EXPECT_EQ(printed(report), "ERROR:  mesh 'stop' is open! (more than two identical edges)\n");
    EXPECT_EQ(records(p), openlist(faces));
    // Four faces expect 12 / 2 = 6 edges. Found are 0-1, 1-2, 2-0, 1-3, 3-0, 4-5, 5-6 and 6-4,
    // which is 8; four of them are met once, and 0-1 with the three sides of face 2 are repeated.
    EXPECT_EQ(figures(p.edgecounts), std::make_tuple(6, 8, 4, 4));
    // A check again counts afresh.
    fill(p, 4, tetrahedron);
    EXPECT_FALSE(p.edges(tmstring("stop"), report));
    EXPECT_EQ(figures(p.edgecounts), std::make_tuple(6, 6, 0, 0));
}

TEST(edges, rebuildreplacesthelist) {
    // A closed verdict after an open one (and back) leaves only the new list.
    tmreport report;
    tmpolyhedra p;
    fill(p, 4, tetrahedron);
    EXPECT_FALSE(p.edges(tmstring("t"), report));
    // Turns face 0 from {0, 1, 2} into {1, 0, 2}, so its sides run the same way as those of its
    // neighbours. The casts rely on four points giving 16-bit indices; swapping again restores the
    // closed mesh.
    std::swap(static_cast<uint16_t*>(p.faceindices)[0], static_cast<uint16_t*>(p.faceindices)[1]);
    EXPECT_TRUE(p.edges(tmstring("t"), report));
    EXPECT_EQ(p.nedges, 12);
    std::swap(static_cast<uint16_t*>(p.faceindices)[0], static_cast<uint16_t*>(p.faceindices)[1]);
    EXPECT_FALSE(p.edges(tmstring("t"), report));
    EXPECT_EQ(p.nedges, 6);
    EXPECT_EQ(p.isopen, 0);
}

TEST(edges, namewithpercentsignsandwidecodeunits) {
    tmreport report;
    tmpolyhedra p;
    fill(p, 3, {{0, 1, 2}});
    // The name has to reach the message as plain data: %s and %d must appear unchanged and not be
    // taken as format directives, while the one character outside ASCII is printed as a question
    // mark.
    const char16_t wide[] = {u'%', u's', u'\u3042', u'%', u'd', 0};
    EXPECT_TRUE(p.edges(tmstring(wide), report));
    EXPECT_EQ(printed(report), "ERROR:  mesh '%s?%d' is open! (wrong number of edges 1!=3)\n");
}

// ---------------------------------------------------------------------------
// The expected documents of the corpus: every mesh's faces give exactly its
// stored edge list, open flag and message.
namespace {

struct expectedmesh {
    std::string name;
    // isopen starts at -1, which equals neither verdict, so a document without the value fails the
    // comparison.
    int32_t npoints = 0, nfaces = 0, nedges = 0, isopen = -1;
    std::vector<uint32_t> faceindices;
    // Both are flat, two numbers per edge: neighbour then owner, and v0 then v1.
    std::vector<int64_t> neighbors, edgeindices;
};

std::vector<expectedmesh> readmeshes(const std::string& text) {
    std::vector<expectedmesh> meshes;
    std::vector<testutil::textnode> roots;
    std::string error;
    EXPECT_TRUE(testutil::readtextform(text, roots, error)) << error;
    for (const testutil::textnode* g : testutil::findnodes(roots, "geometry", "string8")) {
        expectedmesh& m = meshes.emplace_back();
        m.name = g->value;
        m.npoints = static_cast<int32_t>(g->integer("npoints", 0));
        m.nfaces = static_cast<int32_t>(g->integer("nfaces", 0));
        m.nedges = static_cast<int32_t>(g->integer("nedges", 0));
        m.isopen = static_cast<int32_t>(g->integer("isopen", -1));
        // An absent child leaves its vector empty; the size checks in the corpus test catch that
        // before anything is indexed.
        if (const testutil::textnode* f = g->child("faceindices"))
            for (long long v : f->numbers()) m.faceindices.push_back(uint32_t(v));
        if (const testutil::textnode* n = g->child("edgefaceneighbors"))
            for (long long v : n->numbers()) m.neighbors.push_back(v);
        if (const testutil::textnode* e = g->child("edgeindices"))
            for (long long v : e->numbers()) m.edgeindices.push_back(v);
    }
    return meshes;
}

// The closedness messages of the console text, in order.
std::string meshmessages(const std::string& log) {
    std::string out;
    // The + 1 keeps the newline, as printed() does. If no newline follows a match further in, npos
    // + 1 wraps to 0 and the length to a huge value, which substr cuts at the end of the text.
    for (size_t at = log.find("ERROR:  mesh '"); at != std::string::npos; at = log.find("ERROR:  mesh '", at + 1))
        out += log.substr(at, log.find('\n', at) + 1 - at);
    return out;
}

}  // namespace

TEST(edges, corpusdocuments) {
    int nmeshes = 0;
    for (const corpus::file& file : corpus::files()) {
        SCOPED_TRACE(file.name);
        std::string tgt = testutil::readfile(file.tgt);
        std::string console = testutil::readfile(file.log);
        ASSERT_FALSE(tgt.empty());
        ASSERT_FALSE(console.empty());
        std::vector<expectedmesh> meshes = readmeshes(tgt);
        nmeshes += static_cast<int>(meshes.size());

        // One report collects the messages of all meshes in the file, so the final comparison also
        // checks their order across meshes.
        tmreport report;
        for (const expectedmesh& m : meshes) {
            SCOPED_TRACE(m.name);
            ASSERT_EQ(m.faceindices.size(), size_t(m.nfaces) * 3);
            std::vector<face> faces;
            for (int32_t f = 0; f < m.nfaces; ++f)
                faces.push_back({m.faceindices[3 * f], m.faceindices[3 * f + 1], m.faceindices[3 * f + 2]});
            tmpolyhedra p;
            fill(p, m.npoints, faces);
            bool open = p.edges(tmstring(m.name.c_str()), report);
            EXPECT_EQ(int32_t(open), m.isopen);
            ASSERT_EQ(p.nedges, m.nedges);
            // Must stop the test on a mismatch, because the loop below reads two entries per edge
            // from both vectors.
            ASSERT_EQ(m.neighbors.size(), size_t(m.nedges) * 2);
            ASSERT_EQ(m.edgeindices.size(), size_t(m.nedges) * 2);
            std::vector<record> want;
            for (int32_t e = 0; e < m.nedges; ++e)
                want.emplace_back(int32_t(m.neighbors[2 * e]), int32_t(m.neighbors[2 * e + 1]),
                                  int32_t(m.edgeindices[2 * e]), int32_t(m.edgeindices[2 * e + 1]));
            std::vector<record> got = records(p);
            if (!open) {
                // Only the set of records is compared for a closed mesh, not their order; an open
                // list must match in order as well.
                std::sort(want.begin(), want.end());
                std::sort(got.begin(), got.end());
            }
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(printed(report), meshmessages(console));
    }
    // Keeps the test from passing with no or hardly any corpus files, when the loops would check
    // next to nothing.
    EXPECT_GT(nmeshes, 100);
}
