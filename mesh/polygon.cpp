#include "mesh/polygon.h"

#include <cmath>

namespace {

// Twice the signed area of (a, b, c), written out in this order.
inline double cross2(const polygonwork& w, int32_t a, int32_t b, int32_t c) {
    return (w.u[b] - w.u[a]) * (w.v[c] - w.v[a]) - (w.v[b] - w.v[a]) * (w.u[c] - w.u[a]);
}

inline bool samepoint(const polygonwork& w, int32_t a, int32_t b) { return w.u[a] == w.u[b] && w.v[a] == w.v[b]; }

// Slot v, between p and n, is an ear of the remaining ring.
bool isear(const polygonwork& w, double s, int32_t p, int32_t v, int32_t n) {
    if (!(s * cross2(w, p, v, n) > 0)) return false;
    // The side of the chord n-p first: across it lies every other slot of
    // a convex ring, so the common case costs one product pair per slot.
    for (int32_t q = w.next[n]; q != p; q = w.next[q]) {
        if (!(s * cross2(w, n, p, q) >= 0)) continue;
        if (samepoint(w, q, p) || samepoint(w, q, v) || samepoint(w, q, n)) continue;
        if (s * cross2(w, p, v, q) >= 0 && s * cross2(w, v, n, q) >= 0) return false;
    }
    return true;
}

}  // namespace

size_t earclip(int32_t* triangles, const tmvector3f* points, size_t k, polygonwork& work) {
    if (k < 3 || k > kpolygonmaxcorners || !triangles || !points) return 0;
    const int32_t count = static_cast<int32_t>(k);

    // The Newell normal, in double, slot by slot.
    double nx = 0, ny = 0, nz = 0;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t l = j + 1 == count ? 0 : j + 1;
        const double xj = points[j].x, yj = points[j].y, zj = points[j].z;
        const double xl = points[l].x, yl = points[l].y, zl = points[l].z;
        nx += (yj - yl) * (zj + zl);
        ny += (zj - zl) * (xj + xl);
        nz += (xj - xl) * (yj + yl);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    double dominant;
    if (az >= ax && az >= ay) {
        dominant = nz;
        for (int32_t j = 0; j < count; ++j) work.u[j] = points[j].x, work.v[j] = points[j].y;
    } else if (ay >= ax) {
        dominant = ny;
        for (int32_t j = 0; j < count; ++j) work.u[j] = points[j].z, work.v[j] = points[j].x;
    } else {
        dominant = nx;
        for (int32_t j = 0; j < count; ++j) work.u[j] = points[j].y, work.v[j] = points[j].z;
    }
    const double s = dominant > 0 ? 1.0 : dominant < 0 ? -1.0 : 0.0;  // NaN: 0

    for (int32_t j = 0; j < count; ++j) {
        work.prev[j] = j == 0 ? count - 1 : j - 1;
        work.next[j] = j + 1 == count ? 0 : j + 1;
    }

    int32_t anchor = 1;
    int32_t remaining = count;
    int32_t* out = triangles;
    while (remaining > 3) {
        int32_t ear = -1;
        int32_t v = work.next[anchor];
        for (int32_t scanned = 0; scanned < remaining; ++scanned, v = work.next[v]) {
            if (isear(work, s, work.prev[v], v, work.next[v])) {
                ear = v;
                break;
            }
        }
        if (ear < 0) ear = work.next[anchor];
        const int32_t p = work.prev[ear], n = work.next[ear];
        *out++ = p;
        *out++ = ear;
        *out++ = n;
        work.next[p] = n;
        work.prev[n] = p;
        if (ear == anchor) anchor = n;
        --remaining;
    }
    const int32_t v = work.next[anchor];
    *out++ = work.prev[v];
    *out++ = v;
    *out++ = work.next[v];
    return k - 2;
}
