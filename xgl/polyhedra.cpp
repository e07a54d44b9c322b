// tmpolyhedra: allocation, building from a triangle soup, face normals,
// box, mass properties and transformation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/hashtable.h"
#include "core/tmalloc.h"
#include "xgl/polyhedra.h"

namespace {

// A block of n elements of the given width. Failure (or a size that does not
// fit the allocator's 32-bit byte count) ends the program the way a failed
// standard container does.
void* allocarray(int64_t n, int64_t width, const char* tag) {
    if (n < 0) n = 0;
    int64_t bytes = n * width;
    if (bytes > int64_t(UINT32_MAX)) throw std::bad_alloc();
    void* block = tmalloc(uint32_t(bytes), tag, tmfill::none);
    if (!block) throw std::bad_alloc();
    return block;
}

// Three 32-bit words, hashed word by word with hash_combine.
using triple = std::array<uint32_t, 3>;
struct triplehash {
    std::size_t operator()(const triple& t) const {
        std::size_t h = 0;
        boost::hash_combine(h, t[0]);
        boost::hash_combine(h, t[1]);
        boost::hash_combine(h, t[2]);
        return h;
    }
};

// Bit pattern of a coordinate for the welding table; -0 is stored as +0 so
// that the two weld (the table never holds a NaN).
uint32_t coordbits(float f) {
    if (f == 0.0f) return 0;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

bool hasnan(const tmvector3f& p) { return p.x != p.x || p.y != p.y || p.z != p.z; }

// The welding table of positions (bit patterns). It grows with the distinct
// positions: sized for every input point it would spread a soup's few
// distinct points over a table six times too large.
struct positionhash {
    uint32_t operator()(const triple& k) const {
        uint64_t h = (uint64_t(k[0]) << 32 | k[1]) * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (uint64_t(k[2]) * 0xC2B2AE3D27D4EB4Full);
        h *= 0xFF51AFD7ED558CCDull;
        return uint32_t(h ^ (h >> 32));
    }
};
using positiontable = tmhashtable<triple, positionhash>;

// Welds equal positions (bit patterns, with -0 as +0) in first-seen order:
// weld[i] is point i's new index, newpoints the distinct points. A point with
// a NaN coordinate equals no other and gets an index of its own. Returns the
// number of new points. point(i) gives input point i.
template <class Points>
int32_t weldpositions(const Points& point, int32_t ninpoints, int32_t* weld, tmvector3f* newpoints) {
    std::vector<uint32_t> hashes(size_t(ninpoints > 0 ? ninpoints : 0));
    for (int32_t i = 0; i < ninpoints; ++i) {
        const tmvector3f p = point(i);
        hashes[size_t(i)] = positionhash{}({coordbits(p.x), coordbits(p.y), coordbits(p.z)});
    }
    positiontable table(size_t(ninpoints > 0 ? ninpoints : 0) / 8);
    constexpr int32_t kahead = 16;
    int32_t nnew = 0;
    for (int32_t i = 0; i < ninpoints; ++i) {
        if (i + kahead < ninpoints) table.prefetch(hashes[size_t(i + kahead)]);
        const tmvector3f p = point(i);
        if (hasnan(p)) {
            newpoints[size_t(nnew)] = p;
            weld[size_t(i)] = nnew++;
            continue;
        }
        const triple key = {coordbits(p.x), coordbits(p.y), coordbits(p.z)};
        // Word by word: std::array's == becomes a library memcmp call.
        const int32_t found = table.findorinsert(key, hashes[size_t(i)], nnew, [&key](const triple& k, int32_t) {
            return k[0] == key[0] && k[1] == key[1] && k[2] == key[2];
        });
        if (found == nnew) newpoints[size_t(nnew++)] = p;
        weld[size_t(i)] = found;
    }
    return nnew;
}

uint32_t readindex(const void* indices, int32_t width, int64_t i) {
    if (width == 2) return static_cast<const uint16_t*>(indices)[i];
    return static_cast<const uint32_t*>(indices)[i];
}

}  // namespace

void tmpolyhedra::allocate(int32_t np, int32_t nf, int32_t ni) {
    if (np < 0) np = 0;
    if (nf < 0) nf = 0;
    if (ni < 0) ni = 0;
    npoints = np;
    nfaces = nf;
    nindices = ni != 0 ? ni : 3 * nf;
    nedges = 0;
    isopen = 1;
    indexsize = np >= 65536 ? 4 : 2;

    tmfree(points);
    points = nullptr;
    tmfree(faceindices);
    faceindices = nullptr;
    tmfree(facenormals);
    facenormals = nullptr;
    points = static_cast<tmvector3f*>(allocarray(npoints, sizeof(tmvector3f), "tmxglmesh::points"));
    faceindices = allocarray(nindices, indexsize, "tmxglmesh::faceindices");
    facenormals = static_cast<tmvector3f*>(allocarray(nfaces, sizeof(tmvector3f), "tmxglmesh::facenormals"));
    resetsphere();
}

namespace {

// The points of an array.
struct pointarray {
    const tmvector3f* points;
    tmvector3f operator()(int32_t i) const { return points[i]; }
};
// The points of a soup: three floats at every stride bytes.
struct pointrecords {
    const unsigned char* bytes;
    std::size_t stride;
    tmvector3f operator()(int32_t i) const {
        tmvector3f p;
        std::memcpy(&p, bytes + size_t(i) * stride, sizeof p);
        return p;
    }
};
// Triangle corners from an index array of 2 or 4 bytes.
struct indexarray {
    const void* indices;
    int32_t width;
    uint32_t operator()(int64_t i) const { return readindex(indices, width, i); }
};
// The corners of a soup: corner i is point i.
struct soupindices {
    uint32_t operator()(int64_t i) const { return uint32_t(i); }
};
static_assert(sizeof(tmvector3f) == 3 * sizeof(float), "a point is three packed floats");

// build, from point(i) (ninpoints of them) and the point index of corner i
// of the triangles, corner(i).
template <class Points, class Corners>
void buildfrom(tmpolyhedra& polyhedron, const Points& point, int32_t ninpoints, const Corners& corner,
               int32_t ntriangles) {
    // Kept triangles (their keys), the welding map and the new points, each
    // at its largest size; the kept triangles and the new points are not
    // cleared first, so that only the memory they fill is touched.
    std::unique_ptr<uint32_t[]> kept = std::make_unique_for_overwrite<uint32_t[]>(size_t(ntriangles) * 3u);
    std::vector<int32_t> weld(static_cast<size_t>(ninpoints));
    std::unique_ptr<tmvector3f[]> newpoints = std::make_unique_for_overwrite<tmvector3f[]>(size_t(ninpoints));

    // 1, 2: drop degenerate triangles, then repeated ones (by key, on the
    // input indices). A triangle can only repeat an earlier one when all
    // three of its indices were used before; as long as that never happens
    // (a triangle soup, for one) the key set is not needed. Otherwise the
    // walk starts again with the set.
    int32_t nkept = 0;
    for (bool withset : {false, true}) {
        std::vector<uint64_t> used(withset ? 0 : (size_t(ninpoints) + 63) / 64, 0);
        boost::unordered_flat_set<triple, triplehash> keys;
        if (withset) keys.reserve(size_t(ntriangles));
        bool possiblerepeat = false;
        nkept = 0;
        for (int32_t t = 0; t < ntriangles; ++t) {
            uint32_t a = corner(int64_t(t) * 3);
            uint32_t b = corner(int64_t(t) * 3 + 1);
            uint32_t c = corner(int64_t(t) * 3 + 2);
            if (a == b || b == c || a == c) continue;
            // An index past the point list cannot be looked up: such a
            // triangle is dropped like a degenerate one.
            if (a >= uint32_t(ninpoints) || b >= uint32_t(ninpoints) || c >= uint32_t(ninpoints)) continue;
            const tmvector3f pa = point(int32_t(a)), pb = point(int32_t(b)), pc = point(int32_t(c));
            if (pa == pb || pb == pc || pa == pc) continue;
            triple key = (c < a && c < b) ? triple{c, a, b} : triple{a, b, c};
            if (withset) {
                if (!keys.insert(key).second) continue;
            } else {
                auto isused = [&used](uint32_t i) { return (used[i >> 6] >> (i & 63)) & 1; };
                if (isused(a) && isused(b) && isused(c)) {
                    possiblerepeat = true;
                    break;
                }
                used[a >> 6] |= uint64_t(1) << (a & 63);
                used[b >> 6] |= uint64_t(1) << (b & 63);
                used[c >> 6] |= uint64_t(1) << (c & 63);
            }
            kept[size_t(nkept) * 3] = key[0];
            kept[size_t(nkept) * 3 + 1] = key[1];
            kept[size_t(nkept) * 3 + 2] = key[2];
            ++nkept;
        }
        if (!possiblerepeat) break;
    }

    // 3: weld equal positions in first-seen order; NaN never welds.
    const int32_t nnew = weldpositions(point, ninpoints, weld.data(), newpoints.get());

    // 4: fresh arrays.
    tmfree(polyhedron.points);
    polyhedron.points = nullptr;
    tmfree(polyhedron.faceindices);
    polyhedron.faceindices = nullptr;
    tmfree(polyhedron.facenormals);
    polyhedron.facenormals = nullptr;
    tmfree(polyhedron.edgelist);
    polyhedron.edgelist = nullptr;
    polyhedron.nedges = 0;
    polyhedron.allocate(nnew, nkept, 0);
    // The edge array exists from here on, empty until edges() fills it.
    polyhedron.edgelist = static_cast<tmxgledge*>(allocarray(0, sizeof(tmxgledge), "tmpolyhedra::edges"));

    // 5: points and mapped indices.
    if (nnew > 0) std::memcpy(polyhedron.points, newpoints.get(), size_t(nnew) * sizeof(tmvector3f));
    const size_t n = size_t(nkept) * 3;
    if (polyhedron.indexsize == 2) {
        uint16_t* out = static_cast<uint16_t*>(polyhedron.faceindices);
        for (size_t i = 0; i < n; ++i) out[i] = uint16_t(weld[kept[i]]);
    } else {
        uint32_t* out = static_cast<uint32_t*>(polyhedron.faceindices);
        for (size_t i = 0; i < n; ++i) out[i] = uint32_t(weld[kept[i]]);
    }

    // 6
    polyhedron.computefacenormals();
}

}  // namespace

void tmpolyhedra::build(const tmvector3f* inpoints, int32_t ninpoints, const void* triangles,
                        int32_t ntriangles, int32_t indexwidth) {
    if (ninpoints < 0 || !inpoints) ninpoints = 0;
    if (ntriangles < 0 || !triangles) ntriangles = 0;
    buildfrom(*this, pointarray{inpoints}, ninpoints, indexarray{triangles, indexwidth == 2 ? 2 : 4}, ntriangles);
}

void tmpolyhedra::buildsoup(const void* points, std::size_t stride, int32_t ntriangles) {
    if (ntriangles < 0 || !points) ntriangles = 0;
    ntriangles = std::min<int32_t>(ntriangles, INT32_MAX / 3);
    buildfrom(*this, pointrecords{static_cast<const unsigned char*>(points), stride}, 3 * ntriangles, soupindices{},
              ntriangles);
}

void tmpolyhedra::computefacenormals() {
    if (nfaces < 1) return;
    for (int32_t f = 0; f < nfaces; ++f) {
        const tmvector3f& p0 = points[faceindex(3 * f)];
        const tmvector3f& p1 = points[faceindex(3 * f + 1)];
        const tmvector3f& p2 = points[faceindex(3 * f + 2)];
        tmvector3f n = cross(p1 - p0, p2 - p0);
        float l = length(n);
        // Distinct but collinear corners give no direction; corners that
        // are not finite numbers give the one NaN.
        if (l == 0.0f)
            facenormals[f] = {0.0f, 0.0f, 0.0f};
        else
            facenormals[f] = canonicalnan(tmvector3f{n.x / l, n.y / l, n.z / l});
    }
}

void tmpolyhedra::boundingbox(tmvector3d& minimum, tmvector3d& maximum) const {
    const double big = std::numeric_limits<double>::max();
    minimum = {big, big, big};
    maximum = {-big, -big, -big};
    for (int32_t i = 0; i < npoints; ++i) {
        const double x = points[i].x, y = points[i].y, z = points[i].z;
        if (x < minimum.x) minimum.x = x;
        if (y < minimum.y) minimum.y = y;
        if (z < minimum.z) minimum.z = z;
        if (x > maximum.x) maximum.x = x;
        if (y > maximum.y) maximum.y = y;
        if (z > maximum.z) maximum.z = z;
    }
}

namespace {

// Second-order integrand of the product term for the pair (u, w): the sum
// over the three corners of w_k times its weighted quadratic in u.
double productterm(double u0, double u1, double u2, double w0, double w1, double w2) {
    return w0 * (3 * u0 * u0 + 2 * u0 * u1 + 2 * u0 * u2 + u1 * u1 + u1 * u2 + u2 * u2) +
           w1 * (u0 * u0 + 2 * u0 * u1 + u0 * u2 + 3 * u1 * u1 + 2 * u1 * u2 + u2 * u2) +
           w2 * (u0 * u0 + u0 * u1 + 2 * u0 * u2 + u1 * u1 + 2 * u1 * u2 + 3 * u2 * u2);
}

double squareterm(double u0, double u1, double u2) {
    return u0 * u0 * u0 + u1 * u1 * u1 + u2 * u2 * u2 + u0 * u0 * u1 + u0 * u0 * u2 + u1 * u1 * u0 +
           u1 * u1 * u2 + u2 * u2 * u0 + u2 * u2 * u1 + u0 * u1 * u2;
}

}  // namespace

void tmpolyhedra::massproperties(double& volume, tmvector3d& centroid, tmmatrix3d& inertia) const {
    auto corner = [this](int32_t f, int k) {
        const tmvector3f& p = points[faceindex(3 * f + k)];
        return tmvector3d{p.x, p.y, p.z};
    };

    // Volume and first moments.
    double v = 0, mx = 0, my = 0, mz = 0;
    for (int32_t f = 0; f < nfaces; ++f) {
        tmvector3d p0 = corner(f, 0), p1 = corner(f, 1), p2 = corner(f, 2);
        tmvector3d d = cross(p1 - p0, p2 - p0);
        v += d.x * (p0.x + p1.x + p2.x);
        mx += d.x * (p0.x * p0.x + p1.x * p1.x + p2.x * p2.x + p0.x * p1.x + p0.x * p2.x + p1.x * p2.x);
        my += d.y * (p0.y * p0.y + p1.y * p1.y + p2.y * p2.y + p0.y * p1.y + p0.y * p2.y + p1.y * p2.y);
        mz += d.z * (p0.z * p0.z + p1.z * p1.z + p2.z * p2.z + p0.z * p1.z + p0.z * p2.z + p1.z * p2.z);
    }
    v /= 6;
    volume = v;
    inertia = {};
    centroid = {0, 0, 0};
    // Without enclosed volume (no faces, a flat or open sheet) there is no
    // centroid or unit-mass tensor: report zeros rather than NaN.
    if (v == 0 || !std::isfinite(v)) return;
    centroid = {mx / (24 * v), my / (24 * v), mz / (24 * v)};

    // Second moments about the centroid.
    double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
    for (int32_t f = 0; f < nfaces; ++f) {
        tmvector3d p0 = corner(f, 0) - centroid, p1 = corner(f, 1) - centroid, p2 = corner(f, 2) - centroid;
        tmvector3d d = cross(p1 - p0, p2 - p0);
        xx += d.x * squareterm(p0.x, p1.x, p2.x);
        yy += d.y * squareterm(p0.y, p1.y, p2.y);
        zz += d.z * squareterm(p0.z, p1.z, p2.z);
        xy += d.x * productterm(p0.x, p1.x, p2.x, p0.y, p1.y, p2.y);
        xz += d.x * productterm(p0.x, p1.x, p2.x, p0.z, p1.z, p2.z);
        yz += d.y * productterm(p0.y, p1.y, p2.y, p0.z, p1.z, p2.z);
    }
    xx /= 60;
    yy /= 60;
    zz /= 60;
    xy /= 120;
    xz /= 120;
    yz /= 120;

    double* m = inertia.m;
    m[0] = (yy + zz) / v;
    m[1] = -xy / v;
    m[2] = -xz / v;
    m[3] = -xy / v;
    m[4] = (xx + zz) / v;
    m[5] = -yz / v;
    m[6] = -xz / v;
    m[7] = -yz / v;
    m[8] = (xx + yy) / v;
}

void tmpolyhedra::transform(const tmmatrix4f& matrix) {
    for (int32_t i = 0; i < npoints; ++i) points[i] = applymatrix(matrix, points[i]);
    resetsphere();
}
