// tmpolyhedra::edges: edge table, closedness verdict and the edge list.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "core/tmalloc.h"
#include "xgl/polyhedra.h"

namespace {

// The unordered vertex pair {a, b}, stored smaller first.
struct edgekey {
    uint32_t lo, hi;
    bool operator==(const edgekey& o) const { return lo == o.lo && hi == o.hi; }
};
struct edgekeyhash {
    std::size_t operator()(const edgekey& k) const {
        std::size_t h = 0;
        boost::hash_combine(h, k.lo);
        boost::hash_combine(h, k.hi);
        return h;
    }
};

// One distinct edge: the pair as first met, its owner and its neighbour.
struct edgeentry {
    uint32_t first, second;
    int32_t owner;
    int32_t neighbor;
};

// The edge table, walked face by face: every face's edges i0 -> i1, i1 -> i2,
// i2 -> i0; an edge met for the first time becomes an entry (owner: the
// face), met a second time in the opposite direction it gets its neighbour.
// True, with the report, when an edge is met in a direction it already has
// (a third face, or a flipped one); the walk goes on to count them all.
//
// The vertex indices of a built polyhedron are dense, so the table is a
// bucket per smaller vertex of the pair holding (larger vertex, entry),
// each as large as the number of face edges with that smaller vertex. Any
// other index range goes through a hash table; both find the same entries.
struct bucketslot {
    uint32_t hi;
    int32_t entry;
};

void openreport(const tmstring& meshname, tmreport& report) {
    const std::string name = meshname.narrow();
    report.add(tmlevel::error, "tmxgl", name, "mesh '%s' is open! (more than two identical edges)\n", name.c_str());
}

// Face f meets the edge of entry e again, as a -> b: in the other direction
// it is the edge's neighbour; in a direction the edge already has, the edge
// is repeated (a third face, or a flipped one), marked by the complement of
// its owner and counted once. The first repeated edge of the mesh is
// reported; the walk goes on, so that the counts cover the whole mesh.
void meet(edgeentry& e, uint32_t a, uint32_t b, int32_t f, int32_t& repeated, const tmstring& meshname,
          tmreport& report) {
    if (a != e.first && b != e.second) {
        e.neighbor = f;
        return;
    }
    if (e.owner < 0) return;
    e.owner = ~e.owner;
    if (repeated++ == 0) openreport(meshname, report);
}

// The edge table of the faces; true when an edge is repeated (counted in
// repeated).
bool findedges(const tmpolyhedra& p, int32_t nf, std::vector<edgeentry>& entries, const tmstring& meshname,
               tmreport& report, int32_t& repeated) {
    uint32_t maxindex = 0;
    for (int64_t i = 0; i < int64_t(nf) * 3; ++i) maxindex = std::max(maxindex, p.faceindex(int32_t(i)));
    const bool dense = nf == 0 || uint64_t(maxindex) < 4 * uint64_t(nf) * 3 + uint64_t(p.npoints > 0 ? p.npoints : 0);

    if (dense) {
        const size_t nvertices = nf > 0 ? size_t(maxindex) + 1 : 0;
        std::vector<int32_t> start(nvertices + 1, 0);
        for (int64_t i = 0; i < int64_t(nf) * 3; ++i) {
            const uint32_t a = p.faceindex(int32_t(i));
            const uint32_t b = p.faceindex(int32_t(i % 3 == 2 ? i - 2 : i + 1));
            ++start[size_t(a < b ? a : b) + 1];
        }
        for (size_t v = 0; v < nvertices; ++v) start[v + 1] += start[v];
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        std::vector<bucketslot> slots(size_t(nf) * 3);
        for (int32_t f = 0; f < nf; ++f) {
            const uint32_t idx[3] = {p.faceindex(3 * f), p.faceindex(3 * f + 1), p.faceindex(3 * f + 2)};
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = idx[k], b = idx[(k + 1) % 3];
                const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
                bucketslot* s = &slots[size_t(start[lo])];
                bucketslot* end = &slots[size_t(fill[lo])];
                while (s != end && s->hi != hi) ++s;
                if (s == end) {
                    *s = {hi, int32_t(entries.size())};
                    ++fill[lo];
                    entries.push_back({a, b, f, -1});
                    continue;
                }
                meet(entries[size_t(s->entry)], a, b, f, repeated, meshname, report);
            }
        }
        return repeated > 0;
    }

    boost::unordered_flat_map<edgekey, int32_t, edgekeyhash> table;
    // Room for the edges of a closed surface; an open one grows it.
    table.reserve(size_t(nf) * 3 / 2 + 1);
    for (int32_t f = 0; f < nf; ++f) {
        const uint32_t idx[3] = {p.faceindex(3 * f), p.faceindex(3 * f + 1), p.faceindex(3 * f + 2)};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = idx[k], b = idx[(k + 1) % 3];
            edgekey key = a < b ? edgekey{a, b} : edgekey{b, a};
            auto [it, inserted] = table.try_emplace(key, int32_t(entries.size()));
            if (inserted) {
                entries.push_back({a, b, f, -1});
                continue;
            }
            meet(entries[size_t(it->second)], a, b, f, repeated, meshname, report);
        }
    }
    return repeated > 0;
}

tmxgledge* allocedges(int64_t n) {
    int64_t bytes = n * int64_t(sizeof(tmxgledge));
    if (bytes > int64_t(UINT32_MAX)) throw std::bad_alloc();
    void* block = tmalloc(uint32_t(bytes), "tmpolyhedra::edges", tmfill::none);
    if (!block) throw std::bad_alloc();
    return static_cast<tmxgledge*>(block);
}

}  // namespace

bool tmpolyhedra::edges(const tmstring& meshname, tmreport& report) {
    const int32_t nf = nfaces > 0 ? nfaces : 0;
    tmfree(edgelist);
    edgelist = nullptr;
    nedges = 0;

    bool open = false;
    {
        std::vector<edgeentry> entries;
        entries.reserve(size_t(nf) * 3);
        edgecounts = tmedgecounts();
        open = findedges(*this, nf, entries, meshname, report, edgecounts.repeated);
        edgecounts.expected = int32_t((int64_t(3) * nf) / 2);
        edgecounts.found = int32_t(entries.size());
        for (const edgeentry& e : entries)
            if (e.neighbor == -1 && e.owner >= 0) ++edgecounts.open;

        // 2: a closed surface of triangles has exactly 3/2 edges per face.
        if (!open && edgecounts.found != edgecounts.expected) {
            const std::string name = meshname.narrow();
            report.add(tmlevel::error, "tmxgl", name, "mesh '%s' is open! (wrong number of edges %d!=%d)\n",
                       name.c_str(), edgecounts.expected, edgecounts.found);
            open = true;
        }

        // 3: every edge needs a face on its other side.
        if (!open && edgecounts.open > 0) {
            const std::string name = meshname.narrow();
            report.add(tmlevel::error, "tmxgl", name, "mesh '%s' has open edges\n", name.c_str());
            open = true;
        }

        // 4: closed; the records follow the order in which the edges were met.
        if (!open) {
            nedges = int32_t(entries.size());
            edgelist = allocedges(nedges);
            int32_t written = 0;
            for (const edgeentry& e : entries)
                edgelist[written++] = {e.neighbor, e.owner, int32_t(e.first), int32_t(e.second)};
            if (written != nedges) {
                const std::string name = meshname.narrow();
                report.add(tmlevel::error, "tmxgl", name, "mesh '%s' problem which adding edges (%d!=%d)\n",
                           name.c_str(), written, nedges);
            }
            isopen = 0;
            return false;
        }
    }

    // 5: open; one record per face edge, without neighbours.
    nedges = 3 * nf;
    edgelist = allocedges(nedges);
    for (int32_t f = 0; f < nf; ++f) {
        const int32_t i0 = int32_t(faceindex(3 * f)), i1 = int32_t(faceindex(3 * f + 1)),
                      i2 = int32_t(faceindex(3 * f + 2));
        edgelist[3 * f] = {-1, f, i0, i1};
        edgelist[3 * f + 1] = {-1, f, i1, i2};
        edgelist[3 * f + 2] = {-1, f, i2, i0};
    }
    isopen = 1;
    return true;
}
