// The greedy triangle-strip generator.
//
// Every strip starts at an unused face with the fewest unused neighbours,
// walks on to the neighbour with the fewest unused neighbours left, and, when
// the start face had neighbours on two or more sides, is also extended
// backwards from the start face. Faces sit in 60 buckets by their count of
// unused neighbours (intrusive doubly linked lists, front insertion), so
// picking a face and moving it to a lower bucket is constant work.

#include "mesh/stripe.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/tmalloc.h"
#include "mesh/emit.h"

namespace {

constexpr int kbuckets = 60;
constexpr int32_t knone = -1;


// The per-call tables. Each array is one tmalloc block released at the end
// of the call.
class tables {
public:
    explicit tables(int failat) : failat_(failat) {}
    tables(const tables&) = delete;
    tables& operator=(const tables&) = delete;
    ~tables() {
        for (int i = 0; i < nblocks_; ++i) tmfree(blocks_[i]);
    }

    // Null when the block cannot be had; bytes then holds the size asked for.
    int32_t* ints(int64_t count, const char* tag, int64_t& bytes) {
        bytes = count * static_cast<int64_t>(sizeof(int32_t));
        ++allocations_;
        if (failat_ && allocations_ == failat_) return nullptr;
        if (bytes > 0xFFFFFFFFll || nblocks_ == kmaxblocks) return nullptr;
        void* block = tmalloc(static_cast<uint32_t>(bytes), tag, tmfill::none);
        if (!block) return nullptr;
        blocks_[nblocks_++] = block;
        return static_cast<int32_t*>(block);
    }

private:
    static constexpr int kmaxblocks = 16;
    void* blocks_[kmaxblocks] = {};
    int nblocks_ = 0;
    int allocations_ = 0;
    int failat_ = 0;  // allocation number that fails, 0: none
};

// Allocation failures are reported with the generator's own texts.
enum class failure { none, facetable, listhead, edges, bucketentries, walk };

class generator {
public:
    generator(int32_t nverts, int32_t nfaces, const int32_t* faces, const stripoptions& options)
        : nverts_(nverts), ninput_(nfaces), input_(faces), t_(options.failallocation), options_(options),
          working_(std::min<std::size_t>(options.workingroom, 2 * static_cast<std::size_t>(nfaces) + 2)) {}

    // Builds the tables, makes every walk and writes the strips. False after
    // a failure (in result()); the strips of the walks finished before
    // it stay written.
    bool run(stripoutput& output) {
        if (!load()) return false;
        if (nfaces_ == 0) return true;
        if (!buildedges()) return false;
        if (!fillbuckets()) return false;
        int64_t bytes = 0;
        walk_ = t_.ints(3 * static_cast<int64_t>(nfaces_), "stripe::walk", bytes);
        if (!walk_) {
            reportallocation(failure::walk, bytes);
            return false;
        }
        stripfacetable view;
        view.corners = corners_;
        view.vertexstart = vertexstart_;
        view.vertexfaces = vertexfaces_;
        view.nfaces = nfaces_;
        striptriples triples;
        view.triples = &triples;
        view.longlist = options_.longlist;

        for (;;) {
            while (lowest_ < kbuckets && head_[lowest_] == knone) ++lowest_;
            if (lowest_ == kbuckets) break;
            const int32_t f = head_[lowest_];
            const int32_t b = lowest_;

            haslast_ = false;
            nforward_ = 0;
            nback_ = 0;
            if (!walk(f, b, false)) return false;
            if (b >= 2 && !extendbackwards(f)) return false;

            stripwalk w;
            w.back = walk_ + 3 * (static_cast<int64_t>(nfaces_) - nback_);
            w.nback = nback_;
            w.forward = walk_;
            w.nforward = nforward_;
            working_.clear();
            stripconvert(working_, w, view);
            stripwriteout(working_, output);
        }
        return true;
    }

    tmresult& result() { return result_; }

private:
    // What the generator has to say, in order: the skipped faces, and the
    // failure that stopped it.
    tmresult result_;
    void report(const char* text) { result_.report.add(tmlevel::plain, "strips", "", "STRIPPING ERROR: %s\n", text); }
    // Ends the report of a failure; the status says its kind.
    void reportexit(int code) {
        if (result_.ok()) result_.status = tmstatus::badinput;
        result_.report.add(tmlevel::plain, "strips", "", "STRIPPING ERROREXIT %d\n", code);
    }
    // Allocation failures are reported with the generator's own texts.
    void reportallocation(failure kind, int64_t bytes) {
        result_.status = tmstatus::nomemory;
        switch (kind) {
            case failure::facetable:
                report("Out of memory !!\n");
                reportexit(0);
                break;
            case failure::listhead:
                report("Out of memory !\n");
                reportexit(0);
                break;
            case failure::edges:
                report("Out of memory!\n");
                reportexit(1);
                break;
            case failure::bucketentries: {
                char text[96];
                std::snprintf(text, sizeof text, "Out of memory for the SGI adj list! (mem=%ld)\n",
                              static_cast<long>(bytes));
                report(text);
                reportexit(0);
                break;
            }
            case failure::walk:
                report("There is not enough memory to allocate for the strips\n");
                reportexit(0);
                break;
            case failure::none:
                break;
        }
    }

    // Faces with two equal corners are reported and skipped; every
    // other face is the next face record and goes to the front of the face
    // lists of its corners.
    bool load() {
        int64_t bytes = 0;
        if (ninput_ == 0) return true;
        corners_ = t_.ints(3 * static_cast<int64_t>(ninput_), "stripe::faces", bytes);
        if (!corners_) {
            reportallocation(failure::facetable, bytes);
            return false;
        }
        for (int32_t i = 0; i < ninput_; ++i) {
            const int32_t a = input_[3 * static_cast<int64_t>(i)];
            const int32_t b = input_[3 * static_cast<int64_t>(i) + 1];
            const int32_t c = input_[3 * static_cast<int64_t>(i) + 2];
            char text[96];
            if (a == b || b == c || a == c) {
                std::snprintf(text, sizeof text, "(degenerate face %d %d %d)", a, b, c);
                report(text);
                continue;
            }
            if (a < 0 || b < 0 || c < 0 || a >= nverts_ || b >= nverts_ || c >= nverts_) {
                std::snprintf(text, sizeof text, "(face vertex out of range %d %d %d)", a, b, c);
                report(text);
                continue;
            }
            int32_t* record = corners_ + 3 * static_cast<int64_t>(nfaces_++);
            record[0] = a;
            record[1] = b;
            record[2] = c;
        }
        if (nfaces_ == 0) return true;

        // Face lists as one array: faces of vertex v at
        // vertexfaces_[vertexstart_[v] .. vertexstart_[v + 1]), last loaded first.
        vertexstart_ = t_.ints(static_cast<int64_t>(nverts_) + 1, "stripe::vertexstart", bytes);
        if (vertexstart_)
            vertexfaces_ = t_.ints(3 * static_cast<int64_t>(nfaces_), "stripe::vertexfaces", bytes);
        if (!vertexstart_ || !vertexfaces_) {
            reportallocation(failure::listhead, bytes);
            return false;
        }
        // Count, turn the counts into list ends, then place the faces in
        // ascending order from each end backwards: every list runs in
        // descending face order and vertexstart_ ends up at the list starts.
        std::memset(vertexstart_, 0, (static_cast<size_t>(nverts_) + 1) * sizeof(int32_t));
        const int64_t ncorners = 3 * static_cast<int64_t>(nfaces_);
        for (int64_t i = 0; i < ncorners; ++i) ++vertexstart_[corners_[i]];
        for (int32_t v = 1; v < nverts_; ++v) vertexstart_[v] += vertexstart_[v - 1];
        vertexstart_[nverts_] = static_cast<int32_t>(ncorners);
        for (int64_t i = 0; i < ncorners; ++i) vertexfaces_[--vertexstart_[corners_[i]]] = static_cast<int32_t>(i / 3);
        return true;
    }

    // One edge per distinct unordered pair of vertex ids that is a
    // side of a face, with the first and second face having it in creation
    // order (faces in number order, sides c0-c1, c1-c2, c0-c2). A third face
    // on an edge is not recorded.
    bool buildedges() {
        int64_t bytes = 0;
        const int64_t nsides = 3 * static_cast<int64_t>(nfaces_);
        faceedge_ = t_.ints(nsides, "stripe::faceedges", bytes);
        if (faceedge_) edgefirst_ = t_.ints(nsides, "stripe::edges", bytes);
        if (edgefirst_) edgesecond_ = t_.ints(nsides, "stripe::edges", bytes);
        int32_t* groupstart = edgesecond_ ? t_.ints(static_cast<int64_t>(nverts_) + 1, "stripe::sides", bytes) : nullptr;
        int32_t* sides = groupstart ? t_.ints(nsides, "stripe::sides", bytes) : nullptr;
        int32_t* mark = sides ? t_.ints(nverts_, "stripe::sides", bytes) : nullptr;
        int32_t* markedge = mark ? t_.ints(nverts_, "stripe::sides", bytes) : nullptr;
        if (!markedge) {
            reportallocation(failure::edges, bytes);
            return false;
        }

        // Group the sides by their smaller vertex id, keeping creation order.
        std::memset(groupstart, 0, (static_cast<size_t>(nverts_) + 1) * sizeof(int32_t));
        for (int64_t i = 0; i < nsides; ++i) {
            int32_t p, q;
            sideends(i, p, q);
            ++groupstart[(p < q ? p : q) + 1];
        }
        for (int32_t v = 0; v < nverts_; ++v) groupstart[v + 1] += groupstart[v];
        std::memcpy(mark, groupstart, static_cast<size_t>(nverts_) * sizeof(int32_t));
        for (int64_t i = 0; i < nsides; ++i) {
            int32_t p, q;
            sideends(i, p, q);
            sides[mark[p < q ? p : q]++] = static_cast<int32_t>(i);
        }

        // Within a group, an edge is known by its larger vertex id.
        for (int32_t v = 0; v < nverts_; ++v) mark[v] = knone;
        int32_t nedges = 0;
        for (int32_t s = 0; s < nverts_; ++s) {
            for (int32_t j = groupstart[s]; j < groupstart[s + 1]; ++j) {
                const int32_t side = sides[j];
                int32_t p, q;
                sideends(side, p, q);
                const int32_t l = p < q ? q : p;
                const int32_t face = side / 3;
                int32_t e;
                if (mark[l] != s) {
                    e = nedges++;
                    edgefirst_[e] = face;
                    edgesecond_[e] = knone;
                    mark[l] = s;
                    markedge[l] = e;
                } else {
                    e = markedge[l];
                    if (edgesecond_[e] == knone) edgesecond_[e] = face;
                }
                faceedge_[side] = e;
            }
        }
        return true;
    }

    // Ends of side i (face i / 3, side i % 3): c0-c1, c1-c2, c0-c2.
    void sideends(int64_t i, int32_t& p, int32_t& q) const {
        const int32_t* c = corners_ + 3 * (i / 3);
        switch (i % 3) {
            case 0: p = c[0]; q = c[1]; break;
            case 1: p = c[1]; q = c[2]; break;
            default: p = c[0]; q = c[2]; break;
        }
    }

    // Neighbour counts, and every face at the front of its bucket.
    bool fillbuckets() {
        int64_t bytes = 0;
        next_ = t_.ints(nfaces_, "stripe::bucketentries", bytes);
        if (next_) prev_ = t_.ints(nfaces_, "stripe::bucketentries", bytes);
        if (!prev_) {
            reportallocation(failure::bucketentries, bytes);
            return false;
        }
        count_ = t_.ints(nfaces_, "stripe::handles", bytes);
        if (!count_) {
            reportallocation(failure::facetable, bytes);
            return false;
        }
        for (int b = 0; b < kbuckets; ++b) head_[b] = knone;
        for (int32_t f = 0; f < nfaces_; ++f) {
            int32_t n = 0;
            for (int k = 0; k < 3; ++k)
                if (edgesecond_[faceedge_[3 * static_cast<int64_t>(f) + k]] != knone) ++n;
            pushfront(f, n);
        }
        lowest_ = 0;
        return true;
    }

    void pushfront(int32_t f, int32_t bucket) {
        count_[f] = bucket;
        prev_[f] = knone;
        next_[f] = head_[bucket];
        if (head_[bucket] != knone) prev_[head_[bucket]] = f;
        head_[bucket] = f;
        if (bucket < lowest_) lowest_ = bucket;
    }

    void unlink(int32_t f) {
        const int32_t b = count_[f];
        if (prev_[f] != knone) next_[prev_[f]] = next_[f];
        else head_[b] = next_[f];
        if (next_[f] != knone) prev_[next_[f]] = prev_[f];
    }

    bool used(int32_t f) const { return count_[f] == knone; }

    // Removes f from its bucket and marks it used.
    bool consume(int32_t f) {
        if (used(f)) {
            char text[96];
            std::snprintf(text, sizeof text, "There is an error finding the next polygon3 %d\n", f);
            report(text);
            reportexit(0);
            return false;
        }
        unlink(f);
        count_[f] = knone;
        return true;
    }

    // The face across edge e from face g, or none.
    int32_t across(int32_t e, int32_t g) const {
        const int32_t second = edgesecond_[e];
        if (second == knone) return knone;
        return second == g ? edgefirst_[e] : second;
    }

    // Every unused neighbour of g with a count above 0 moves one
    // bucket down; the first with the lowest new count is chosen.
    int32_t scan(int32_t g, int32_t& s, int32_t& l) {
        int32_t best = kbuckets;
        int32_t chosen = knone;
        for (int k = 0; k < 3; ++k) {
            const int64_t side = 3 * static_cast<int64_t>(g) + k;
            const int32_t h = across(faceedge_[side], g);
            if (h == knone || used(h) || count_[h] == 0) continue;
            const int32_t lowered = count_[h] - 1;
            unlink(h);
            pushfront(h, lowered);
            if (lowered < best) {
                best = lowered;
                chosen = h;
                int32_t p, q;
                sideends(side, p, q);
                s = p < q ? p : q;
                l = p < q ? q : p;
            }
        }
        return chosen;
    }

    void emit(int32_t x, int32_t y, int32_t z, bool backwards) {
        int32_t* t;
        if (backwards) {
            ++nback_;
            t = walk_ + 3 * (static_cast<int64_t>(nfaces_) - nback_);
            t[0] = z;
            t[1] = y;
            t[2] = x;
        } else {
            t = walk_ + 3 * static_cast<int64_t>(nforward_++);
            t[0] = x;
            t[1] = y;
            t[2] = z;
        }
        last_[0] = x;
        last_[1] = y;
        last_[2] = z;
        haslast_ = true;
    }

    // The walk stops at g: its triangle continues from the last one.
    bool endat(int32_t g, bool backwards) {
        const int32_t* c = corners_ + 3 * static_cast<int64_t>(g);
        if (!haslast_) {
            emit(c[1], c[2], c[0], backwards);
        } else {
            const int32_t b = last_[1], cc = last_[2];
            int32_t n = knone;
            for (int k = 0; k < 3 && n == knone; ++k)
                if (c[k] != last_[0] && c[k] != b && c[k] != cc) n = c[k];
            // g uses the same three ids as the last triangle: its third corner.
            for (int k = 0; k < 3 && n == knone; ++k)
                if (c[k] != b && c[k] != cc) n = c[k];
            if (n == knone) n = c[0];
            emit(b, cc, n, backwards);
        }
        return consume(g);
    }

    // Walks from g with count c, forwards or backwards; a loop, since one
    // walk may cover every face of the mesh.
    bool walk(int32_t g, int32_t c, bool backwards) {
        for (;;) {
            int32_t s = 0, l = 0;
            const int32_t h = c == 0 ? knone : scan(g, s, l);
            if (h == knone) return endat(g, backwards);
            const int32_t* corner = corners_ + 3 * static_cast<int64_t>(g);
            if (!haslast_) {
                int32_t t = corner[0];
                for (int k = 0; k < 3; ++k)
                    if (corner[k] != s && corner[k] != l) {
                        t = corner[k];
                        break;
                    }
                emit(t, s, l, backwards);
            } else {
                const int32_t b = last_[1], cc = last_[2];
                const bool sin = s == b || s == cc;
                const bool lin = l == b || l == cc;
                if (sin && lin) return endat(g, backwards);
                const int32_t n = sin ? l : s;
                if (b != s && b != l) emit(b, cc, n, backwards);
                else emit(cc, b, n, backwards);
            }
            if (!consume(g)) return false;
            if (used(h)) {
                char text[96];
                std::snprintf(text, sizeof text, "There is an error finding the next polygon3 %d\n", h);
                report(text);
                reportexit(0);
                return false;
            }
            g = h;
            c = count_[h];
        }
    }

    // Extends the walk backwards from the start face f, across the side made
    // of the walk list's first two ids.
    bool extendbackwards(int32_t f) {
        const int32_t* first = nback_ ? walk_ + 3 * (static_cast<int64_t>(nfaces_) - nback_) : walk_;
        const int32_t v0 = first[0], v1 = first[1], v2 = first[2];
        for (int k = 0; k < 3; ++k) {
            const int64_t side = 3 * static_cast<int64_t>(f) + k;
            int32_t p, q;
            sideends(side, p, q);
            if (!((p == v0 && q == v1) || (p == v1 && q == v0))) continue;
            const int32_t h = across(faceedge_[side], f);
            if (h == knone || used(h)) return true;
            last_[0] = v2;
            last_[1] = v1;
            last_[2] = v0;
            haslast_ = true;
            return walk(h, count_[h], true);
        }
        return true;
    }

    int32_t nverts_;
    int32_t ninput_;
    const int32_t* input_;
    tables t_;
    stripoptions options_;
    stripworking working_;

    int32_t nfaces_ = 0;
    int32_t* corners_ = nullptr;
    int32_t* vertexstart_ = nullptr;
    int32_t* vertexfaces_ = nullptr;
    int32_t* faceedge_ = nullptr;
    int32_t* edgefirst_ = nullptr;
    int32_t* edgesecond_ = nullptr;
    int32_t* next_ = nullptr;
    int32_t* prev_ = nullptr;
    int32_t* count_ = nullptr;  // bucket number, knone once used
    int32_t head_[kbuckets] = {};
    int32_t lowest_ = 0;        // no non-empty bucket below this one

    int32_t* walk_ = nullptr;
    int32_t nforward_ = 0;
    int32_t nback_ = 0;
    int32_t last_[3] = {0, 0, 0};
    bool haslast_ = false;
};

}  // namespace

tmresult stripe(int32_t nverts, int32_t nfaces, const int32_t* faces, int32_t& nstrips, int32_t& nindices,
                int32_t* out, const stripoptions& options) {
    stripoutput output;
    output.buffer = out;
    generator g(nverts > 0 ? nverts : 0, nfaces > 0 ? nfaces : 0, faces, options);
    g.run(output);  // a failure is in the generator's result
    nstrips = output.nstrips;
    nindices = output.nindices;
    return std::move(g.result());
}
