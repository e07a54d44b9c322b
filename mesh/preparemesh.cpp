#include "mesh/preparemesh.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/hashtable.h"
#include "core/tmalloc.h"
#include "mesh/emit.h"
#include "mesh/makepolyhedron.h"
#include "mesh/stitch.h"
#include "mesh/stripe.h"

namespace {

// A fourth triple still keeps vertices apart, although layoutpatch writes at most three.
constexpr int kmaxsets = 4;    // attribute triples in a vertex key
constexpr int kwrittensets = 3; // texture-coordinate slots 1 to 3

// The pieces of the per-part record, in the order they are printed.
void progress(tmreport& report, const char* piece) { report.add(tmlevel::plain, "processmesh", "", "%s", piece); }
void progress(tmreport& report, int32_t number, const char* format) {
    report.add(tmlevel::plain, "processmesh", "", format, number);
}

// Bits of a float for hashing, with +0 and -0 alike (they compare equal).
inline uint64_t floatbits(float f) {
    if (f == 0.0f) return 0;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A vertex key is a corner's eight floats and its attribute triples; a
// vertex is known by the corner that first had its key.
struct cornerkeys {
    const mqocorner* corners;
    const float* const* sets;
    int nsets;

    // The comparison is exact, without a tolerance: coordinates that differ in their last bit give
    // two vertices. Only +0 and -0 are different bits that match.
    bool equal(int32_t a, int32_t b) const {
        const mqocorner& p = corners[a];
        const mqocorner& q = corners[b];
        if (!(p.px == q.px && p.py == q.py && p.pz == q.pz && p.u == q.u && p.v == q.v &&
              p.nx == q.nx && p.ny == q.ny && p.nz == q.nz))
            return false;
        for (int j = 0; j < nsets; ++j) {
            // The index is widened before the multiplication, as three times a large corner number
            // can pass the int32_t range.
            const float* s = sets[j];
            for (int k = 0; k < 3; ++k)
                if (!(s[3 * int64_t(a) + k] == s[3 * int64_t(b) + k])) return false;
        }
        return true;
    }
    // A key with a NaN equals no key, not even itself.
    bool hasnan(int32_t c) const { return !equal(c, c); }

    // Corners that compare equal must hash alike, or the weld would miss them. A field hashed here
    // must therefore also be compared in equal, and must go through floatbits so that the two
    // zeros agree.
    uint32_t hash(int32_t c) const {
        const mqocorner& p = corners[c];
        uint64_t h = 0x243F6A8885A308D3ull;
        auto mix = [&h](uint64_t a, uint64_t b) {
            h ^= (a << 32) | b;
            h *= 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        };
        mix(floatbits(p.px), floatbits(p.py));
        mix(floatbits(p.pz), floatbits(p.u));
        mix(floatbits(p.v), floatbits(p.nx));
        mix(floatbits(p.ny), floatbits(p.nz));
        for (int j = 0; j < nsets; ++j) {
            const float* s = sets[j] + 3 * int64_t(c);
            mix(floatbits(s[0]), floatbits(s[1]));
            mix(floatbits(s[2]), 0);
        }
        // The last mixing brings the high bits down, since only the low 32 bits are returned.
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<uint32_t>(h);
    }
};

// The weld table is keyed by the corner's hash; a slot matches when the hashes
// agree and the vertex's first corner has an equal key.
struct samehash {
    // The key is already a mixed hash, so it is used as it stands.
    uint32_t operator()(uint32_t hash) const { return hash; }
};
using weldtable = tmhashtable<uint32_t, samehash>;

// Triangle key of the repeat test: sorted ids, then the position in the
// list of kept triangles (the first in input order wins).
struct trianglekey {
    int32_t lo, mid, hi, position;
};

void* patchblock(uint64_t bytes, const char* tag) {
    // Sizes are computed in 64 bits by the callers and checked here, because the cast for tmalloc
    // would otherwise cut them short without notice.
    if (bytes > 0xFFFFFFFFull) throw std::bad_alloc();
    void* block = tmalloc(static_cast<uint32_t>(bytes), tag, tmfill::none);
    if (!block) throw std::bad_alloc();
    return block;
}

void storeindices(const int32_t* ids, int64_t n, int32_t indexsize, void* target) {
    // The narrowing is unchecked: the caller must choose size 2 only when the ids fit in 16 bits,
    // as layoutpatch does by the vertex count.
    if (indexsize == 2) {
        uint16_t* t = static_cast<uint16_t*>(target);
        for (int64_t i = 0; i < n; ++i) t[i] = static_cast<uint16_t>(ids[i]);
    } else {
        uint32_t* t = static_cast<uint32_t*>(target);
        for (int64_t i = 0; i < n; ++i) t[i] = static_cast<uint32_t>(ids[i]);
    }
}

}  // namespace

void storestripindices(const int32_t* ids, int32_t n, int32_t indexsize, void* target, tmreport& report) {
    if (indexsize != 2) {
        storeindices(ids, n, indexsize, target);
        return;
    }
    uint16_t* t = static_cast<uint16_t*>(target);
    for (int32_t i = 0; i < n; ++i) {
        // An id that does not fit is reported with its position and still stored with its low 16
        // bits, so 65537 becomes 1.
        if (ids[i] > 65535)
            report.add(tmlevel::plain, "processmesh", "", "ERROR:  bummer strip problem = %d %d\n", i, ids[i]);
        t[i] = static_cast<uint16_t>(ids[i]);
    }
}

void weldandclean(const mqocorner* corners, int32_t ncorners, const float* const* extra, int32_t nsets,
                  weldedmesh& out) {
    if (!corners || ncorners < 0) ncorners = 0;
    nsets = extra ? std::clamp<int32_t>(nsets, 0, kmaxsets) : 0;
    for (int j = 0; j < nsets; ++j)
        if (!extra[j]) nsets = j;

    // Weld: corners with equal keys share one vertex; vertices are numbered
    // in first-seen order.
    cornerkeys keys{corners, extra, nsets};
    std::vector<int32_t> welded(static_cast<size_t>(ncorners));
    std::vector<int32_t>& firstcorner = out.firstcorner;
    firstcorner.clear();
    firstcorner.reserve(static_cast<size_t>(ncorners));
    {
        std::vector<uint32_t> hashes(static_cast<size_t>(ncorners));
        for (int32_t c = 0; c < ncorners; ++c) hashes[size_t(c)] = keys.hash(c);
        weldtable seen(static_cast<size_t>(ncorners) / 4);
        constexpr int32_t kahead = 16;
        for (int32_t c = 0; c < ncorners; ++c) {
            if (c + kahead < ncorners) seen.prefetch(hashes[size_t(c + kahead)]);
            const int32_t next = static_cast<int32_t>(firstcorner.size());
            int32_t vertex = next;
            if (!keys.hasnan(c))
                vertex = seen.findorinsert(hashes[size_t(c)], hashes[size_t(c)], next, [&](uint32_t h, int32_t v) {
                    return h == hashes[size_t(c)] && keys.equal(c, firstcorner[size_t(v)]);
                });
            welded[size_t(c)] = vertex;
            if (vertex == next) firstcorner.push_back(c);
        }
    }
    const int32_t nverts = static_cast<int32_t>(firstcorner.size());

    // Degenerate triangles: two equal welded ids. The others move up in
    // place, so that from here on welded holds the kept triangles.
    const int32_t ninput = ncorners / 3;
    int32_t nkept = 0;
    for (int32_t t = 0; t < ninput; ++t) {
        const int32_t a = welded[3 * size_t(t)], b = welded[3 * size_t(t) + 1], c = welded[3 * size_t(t) + 2];
        if (a == b || b == c || a == c) continue;
        welded[3 * size_t(nkept)] = a;
        welded[3 * size_t(nkept) + 1] = b;
        welded[3 * size_t(nkept) + 2] = c;
        ++nkept;
    }
    out.ndegenerate = ninput - nkept;

    // Repeated triangles: the first of each set of three ids stays, and the
    // survivors come out sorted by their sorted ids.
    // Counting sort by the lowest id (stable, so input order stays within a
    // bucket), then each bucket by the two other ids and the input position.
    std::vector<int32_t> bucketstart(static_cast<size_t>(nverts) + 1, 0);
    std::vector<trianglekey> order(static_cast<size_t>(nkept));
    for (int32_t t = 0; t < nkept; ++t) {
        const int32_t* abc = &welded[3 * size_t(t)];
        ++bucketstart[size_t(std::min({abc[0], abc[1], abc[2]})) + 1];
    }
    for (int32_t v = 0; v < nverts; ++v) bucketstart[size_t(v) + 1] += bucketstart[size_t(v)];
    {
        std::vector<int32_t> fill(bucketstart.begin(), bucketstart.end() - 1);
        for (int32_t t = 0; t < nkept; ++t) {
            int32_t a = welded[3 * size_t(t)], b = welded[3 * size_t(t) + 1], c = welded[3 * size_t(t) + 2];
            if (a > b) std::swap(a, b);
            if (b > c) std::swap(b, c);
            if (a > b) std::swap(a, b);
            order[size_t(fill[size_t(a)]++)] = {a, b, c, t};
        }
    }
    auto bymidhi = [](const trianglekey& x, const trianglekey& y) {
        if (x.mid != y.mid) return x.mid < y.mid;
        if (x.hi != y.hi) return x.hi < y.hi;
        return x.position < y.position;
    };
    for (int32_t v = 0; v < nverts; ++v) {
        auto first = order.begin() + bucketstart[size_t(v)], last = order.begin() + bucketstart[size_t(v) + 1];
        if (last - first > 1) std::sort(first, last, bymidhi);
    }
    std::vector<int32_t>().swap(bucketstart);
    std::vector<int32_t>& triangles = out.triangles;
    triangles.clear();
    triangles.reserve(3 * static_cast<size_t>(nkept));
    for (size_t i = 0; i < order.size(); ++i) {
        const trianglekey& k = order[i];
        if (i > 0 && order[i - 1].lo == k.lo && order[i - 1].mid == k.mid && order[i - 1].hi == k.hi) continue;
        const int32_t* t = &welded[3 * size_t(k.position)];
        triangles.insert(triangles.end(), t, t + 3);
    }
    std::vector<trianglekey>().swap(order);
    std::vector<int32_t>().swap(welded);
}

int32_t stitchedstrip(int32_t nverts, int32_t ntriangles, const int32_t* triangles,
                      std::unique_ptr<int32_t[]>& out, tmreport& report) {
    if (ntriangles < 0) ntriangles = 0;
    // Both buffers get room for ten ids per triangle, multiplied in size_t to stay clear of
    // int32_t overflow. They start uninitialised, so only the strips counted in made, and then the
    // returned number of ids in out, may be read.
    const size_t room = 10 * static_cast<size_t>(ntriangles);
    std::unique_ptr<int32_t[]> strips = std::make_unique_for_overwrite<int32_t[]>(room);
    int32_t made = 0, nindices = 0;
    // After a failure the strips the generator finished are used; its
    // messages are part of the record.
    const tmresult striped = stripe(nverts, ntriangles, triangles, made, nindices, strips.get());
    report.append(striped.report);
    out = std::make_unique_for_overwrite<int32_t[]>(room);
    return stitchstrips(strips.get(), made, out.get());
}

namespace {

// The vertex format, the counts, the vertices and the triangle indices of
// the patch: all of layoutpatch but the strip.
void layoutvertices(tmxglpatch& patch, const mqocorner* corners, const float* const* extra, int32_t nsets,
                    const meshlayout& layout, const weldedmesh& welded) {
    const bool hasnormals = layout.normals;
    const bool hastexcoords = layout.texcoords;
    nsets = extra ? std::clamp<int32_t>(nsets, 0, kmaxsets) : 0;
    for (int j = 0; j < nsets; ++j)
        if (!extra[j]) nsets = j;
    const int32_t nverts = static_cast<int32_t>(welded.firstcorner.size());
    const std::vector<int32_t>& firstcorner = welded.firstcorner;
    const std::vector<int32_t>& triangles = welded.triangles;
    const int32_t ntriangles = static_cast<int32_t>(triangles.size() / 3);

    // Vertex format: texture coordinates, normal, position, then the
    // additional sets.
    int32_t size = 0;
    patch.vf_coloroffset = -1;
    patch.vf_colorsize = 0;
    for (int j = 0; j < 4; ++j) {
        patch.vf_texcoordoffset[j] = -1;
        patch.vf_texcoordsize[j] = 0;
    }
    if (hastexcoords) {
        patch.vf_texcoordoffset[0] = size;
        patch.vf_texcoordsize[0] = 2;
        size += 2;
    }
    patch.vf_normaloffset = -1;
    patch.vf_normalsize = 0;
    if (hasnormals) {
        patch.vf_normaloffset = size;
        patch.vf_normalsize = 3;
        size += 3;
    }
    patch.vf_coordoffset = size;
    patch.vf_coordsize = 3;
    size += 3;
    const int nwritten = std::min(nsets, kwrittensets);
    for (int j = 0; j < nwritten; ++j) {
        patch.vf_texcoordoffset[j + 1] = size;
        patch.vf_texcoordsize[j + 1] = 2;
        size += 2;
    }
    patch.vf_size = size;

    // Fill the patch.
    patch.nverts = nverts;
    patch.nfaces = ntriangles;
    patch.nindices = 3 * ntriangles;
    patch.flag = 0;
    patch.indexsize = nverts < 65536 ? 2 : 4;
    tmfree(patch.vertices);
    patch.vertices = nullptr;
    tmfree(patch.indices);
    patch.indices = nullptr;

    patch.vertices = static_cast<float*>(
        patchblock(uint64_t(nverts) * uint64_t(size) * sizeof(float), "tmxglpatch::vertices"));
    patch.indices = patchblock(uint64_t(patch.nindices) * uint64_t(patch.indexsize), "tmxglpatch::indices");

    for (int32_t v = 0; v < nverts; ++v) {
        const int32_t c = firstcorner[size_t(v)];
        const mqocorner& k = corners[c];
        float* out = patch.vertices + int64_t(v) * size;
        out[patch.vf_coordoffset] = k.px;
        out[patch.vf_coordoffset + 1] = k.py;
        out[patch.vf_coordoffset + 2] = k.pz;
        if (patch.vf_normalsize > 0) {
            out[patch.vf_normaloffset] = k.nx;
            out[patch.vf_normaloffset + 1] = k.ny;
            out[patch.vf_normaloffset + 2] = k.nz;
        }
        if (patch.vf_texcoordsize[0] > 0) {
            out[patch.vf_texcoordoffset[0]] = k.u;
            out[patch.vf_texcoordoffset[0] + 1] = k.v;
        }
        for (int j = 0; j < nwritten; ++j) {
            const float* s = extra[j] + 3 * int64_t(c);
            out[patch.vf_texcoordoffset[j + 1]] = s[0];
            out[patch.vf_texcoordoffset[j + 1] + 1] = s[1];
        }
    }
    storeindices(triangles.data(), patch.nindices, patch.indexsize, patch.indices);
}

// The strip's indices (none without a strip), in the index size of the
// vertices laid out.
void layoutstrip(tmxglpatch& patch, const int32_t* strip, int32_t striplength, tmreport& report) {
    patch.nstripindices = strip ? striplength : 0;
    tmfree(patch.stripindices);
    patch.stripindices = nullptr;
    if (!strip) return;
    patch.stripindices =
        patchblock(uint64_t(patch.nstripindices) * uint64_t(patch.indexsize), "tmxglpatch::stripindices");
    storestripindices(strip, patch.nstripindices, patch.indexsize, patch.stripindices, report);
}

}  // namespace

void layoutpatch(tmxglpatch& patch, const mqocorner* corners, const float* const* extra, int32_t nsets,
                 const meshlayout& layout, const weldedmesh& welded, const int32_t* strip, int32_t striplength,
                 tmreport& report) {
    layoutvertices(patch, corners, extra, nsets, layout, welded);
    layoutstrip(patch, strip, striplength, report);
}

void processmesh(tmxglpatch& patch, const mqocorner* corners, int32_t ncorners,
                 const float* const* extra, int32_t nextra, const meshlayout& layout, tmreport& report,
                 const std::function<void()>& cornersread) {
    const bool hasnormals = layout.normals;
    const bool hastexcoords = layout.texcoords;
    if (!corners || ncorners < 0) ncorners = 0;
    int nsets = extra ? std::clamp<int32_t>(nextra, 0, kmaxsets) : 0;
    for (int j = 0; j < nsets; ++j)
        if (!extra[j]) nsets = j;

    progress(report, ncorners, " (v=%d ");

    weldedmesh welded;
    weldandclean(corners, ncorners, extra, nsets, welded);
    const int32_t nverts = static_cast<int32_t>(welded.firstcorner.size());
    const std::vector<int32_t>& triangles = welded.triangles;
    const int32_t ntriangles = static_cast<int32_t>(triangles.size() / 3);
    progress(report, nverts, "%d)");
    progress(report, " (dgn=");
    progress(report, welded.ndegenerate, "%d)");
    progress(report, " (t=");
    progress(report, ntriangles, "%d)");

    if (!hasnormals) progress(report, " (nonormals)");
    if (!hastexcoords) progress(report, " (notex)");

    // The vertices before the strip: the corners are not read after them,
    // and the strip's tables need not share the memory with them.
    layoutvertices(patch, corners, extra, nsets, layout, welded);
    std::vector<int32_t>().swap(welded.firstcorner);
    if (cornersread) cornersread();

    // One strip for the whole patch.
    int32_t nstrips = 0;
    int32_t stitchedlength = 0;
    std::unique_ptr<int32_t[]> stitched;
    if (layout.strips) {
        progress(report, " (ts=");
        if (layout.stitch) {
            stitchedlength = stitchedstrip(nverts, ntriangles, triangles.data(), stitched, report);
            nstrips = 1;
        }
        progress(report, nstrips, "%d)");
    }
    layoutstrip(patch, nstrips > 0 ? stitched.get() : nullptr, stitchedlength, report);

    progress(report, " (ok)\n");
}

bool preparemesh(tmxgllist<tmxglgeometry>& geometrylist, const mqocorner* corners,
                 const tmstring& partname, int32_t ntriangles, const meshlayout& layout,
                 int32_t materialid, tmreport& report, const std::function<void()>& cornersread) {
    if (!corners || ntriangles < 0) ntriangles = 0;
    ntriangles = std::min<int32_t>(ntriangles, INT32_MAX / 3);
    const int32_t ncorners = 3 * ntriangles;

    auto mesh = std::make_unique<tmxglmesh>();
    mesh->name = partname;
    mesh->setpatches(1);
    mesh->patches[0].materialid = materialid;

    const bool open = makepolyhedron(mesh->polyhedron, corners, ncorners, partname, report);
    processmesh(mesh->patches[0], corners, ncorners, nullptr, 0, layout, report, cornersread);

    geometrylist.append(mesh.release());
    return open;
}
