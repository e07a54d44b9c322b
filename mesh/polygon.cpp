#include "mesh/polygon.h"

#include <cmath>
#include <cstring>

namespace {

// The remaining ring as a window [start, start + m) of the work arrays, in
// ring order from the anchor's successor to the anchor (the last slot), with
// the slots' 2-D points beside them, so that the scans run over contiguous
// memory. Clipping the first slot of the window moves its start; clipping
// another moves the slots before it by one.
struct ring {
    polygonwork& w;
    int32_t start = 0;
    int32_t m = 0;

    int32_t slot(int32_t i) const { return w.order[start + i]; }
    const double* u() const { return w.ringu + start; }
    const double* v() const { return w.ringv + start; }

    // Removes position i (0 <= i < m - 1) of the window.
    void removeinner(int32_t i) {
        std::memmove(w.order + start + 1, w.order + start, sizeof(int32_t) * size_t(i));
        std::memmove(w.ringu + start + 1, w.ringu + start, sizeof(double) * size_t(i));
        std::memmove(w.ringv + start + 1, w.ringv + start, sizeof(double) * size_t(i));
        ++start;
        --m;
    }
    // Removes the anchor (the last position); its successor, the first
    // position, becomes the anchor and moves to the end.
    void removeanchor() {
        const int32_t end = start + m - 1;  // the anchor's place takes the successor
        w.order[end] = w.order[start];
        w.ringu[end] = w.ringu[start];
        w.ringv[end] = w.ringv[start];
        ++start;
        --m;
    }
};

// Twice the signed area of (a, b, c), written out in this order.
inline double cross2(double au, double av, double bu, double bv, double cu, double cv) {
    return (bu - au) * (cv - av) - (bv - av) * (cu - au);
}

// Position i of the window, between positions ip and in, is an ear of the
// remaining ring: no other remaining slot (positions other than ip, i, in)
// whose point differs from those of p, v and n lies in the closed triangle.
bool isear(const ring& r, double s, int32_t ip, int32_t i, int32_t in) {
    const double* u = r.u();
    const double* v = r.v();
    const double pu = u[ip], pv = v[ip], vu = u[i], vv = v[i], nu = u[in], nv = v[in];
    if (!(s * cross2(pu, pv, vu, vv, nu, nv) > 0)) return false;
    // The side of the chord n-p first: across it lies every other slot of
    // a convex ring, so the common case costs one product pair per slot.
    auto inside = [&](int32_t q) {
        const double qu = u[q], qv = v[q];
        if (!(s * cross2(nu, nv, pu, pv, qu, qv) >= 0)) return false;
        if ((qu == pu && qv == pv) || (qu == vu && qv == vv) || (qu == nu && qv == nv)) return false;
        return s * cross2(pu, pv, vu, vv, qu, qv) >= 0 && s * cross2(vu, vv, nu, nv, qu, qv) >= 0;
    };
    auto anyinside = [&](int32_t from, int32_t to) {
        for (int32_t q = from; q < to; ++q)
            if (inside(q)) return true;
        return false;
    };
    // The others, from after n to before p: one run of the window, or two
    // when it wraps around its end.
    if (ip > in) return !anyinside(in + 1, ip);
    return !anyinside(in + 1, r.m) && !anyinside(0, ip);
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
    const int axis = az >= ax && az >= ay ? 2 : ay >= ax ? 1 : 0;
    const double dominant = axis == 2 ? nz : axis == 1 ? ny : nx;
    const double s = dominant > 0 ? 1.0 : dominant < 0 ? -1.0 : 0.0;  // NaN: 0

    // The window starts with the anchor's successor (slot 2) and ends with
    // the anchor (slot 1).
    ring r{work};
    r.m = count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 2) % count;
        const tmvector3f& p = points[j];
        work.order[i] = j;
        work.ringu[i] = axis == 2 ? p.x : axis == 1 ? p.z : p.y;
        work.ringv[i] = axis == 2 ? p.y : axis == 1 ? p.x : p.z;
    }

    int32_t* out = triangles;
    while (r.m > 3) {
        const int32_t m = r.m;
        int32_t ear = 0;  // none found: the anchor's successor
        for (int32_t i = 0; i < m; ++i) {
            if (isear(r, s, i == 0 ? m - 1 : i - 1, i, i + 1 == m ? 0 : i + 1)) {
                ear = i;
                break;
            }
        }
        *out++ = r.slot(ear == 0 ? m - 1 : ear - 1);
        *out++ = r.slot(ear);
        *out++ = r.slot(ear + 1 == m ? 0 : ear + 1);
        if (ear == m - 1)
            r.removeanchor();
        else
            r.removeinner(ear);
    }
    *out++ = r.slot(2);
    *out++ = r.slot(0);
    *out++ = r.slot(1);
    return k - 2;
}
