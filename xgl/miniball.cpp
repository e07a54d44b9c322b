/*
 * Computes the smallest sphere enclosing a point set and caches it per polyhedron. The points are
 * copied into a linked list, which the solver reorders so that those determining the sphere come
 * first. Points outside the current sphere are forced onto its boundary through the basis, and the
 * points ahead of them are solved again recursively. Every accepted push is matched by a pop, yet
 * the pop leaves the last sphere in place, so the result survives the unwinding.
 */
#include "xgl/miniball.h"

#include <cmath>
#include <new>

#include "core/tmalloc.h"
#include "xgl/polyhedra.h"

namespace {

struct ballpoint {
    double p[3];
    ballpoint* next;
    ballpoint* prev;
};

// Incremental basis of up to four support points.
class ballbasis {
public:
    // With a squared radius of -1 the excess of any finite point is at least 1, so the first point
    // tested gets pushed.
    void reset() {
        m = 0;
        for (double& c : currentc) c = 0;
        currentr = -1;
    }
    int size() const { return m; }
    double squaredradius() const { return currentr; }
    const double* centre() const { return currentc; }

    double excess(const double* p) const {
        double e = -currentr;
        for (int k = 0; k < 3; ++k) e += (p[k] - currentc[k]) * (p[k] - currentc[k]);
        return e;
    }

    // Grows the sphere so that it also passes through p. Pushing (0,0,0) and then (2,0,0) gives zm
    // = 8, e = 4 and f = 0.5, hence centre (1,0,0) and squared radius 1. After false the size and
    // current sphere are unchanged, so the caller must not pop.
    bool push(const double* p) {
        if (m == 0) {
            for (int k = 0; k < 3; ++k) q0[k] = c[0][k] = p[k];
            r[0] = 0;
        } else {
            for (int k = 0; k < 3; ++k) v[m][k] = p[k] - q0[k];
            for (int i = 1; i < m; ++i) {
                double s = 0;
                for (int k = 0; k < 3; ++k) s += v[i][k] * v[m][k];
                // z holds twice the squared length of v, so 2 / z[i] is the usual projection
                // factor.
                a[m][i] = (2 / z[i]) * s;
            }
            for (int i = 1; i < m; ++i)
                for (int k = 0; k < 3; ++k) v[m][k] -= a[m][i] * v[i][k];
            double zm = 0;
            for (int k = 0; k < 3; ++k) zm += v[m][k] * v[m][k];
            zm = 2 * zm;
            // So short a remainder means p lies almost in the span of the pushed points, and
            // dividing by it would fling the centre away.
            if (zm < 1e-32 * currentr) return false;
            z[m] = zm;
            double e = -r[m - 1];
            for (int k = 0; k < 3; ++k) e += (p[k] - c[m - 1][k]) * (p[k] - c[m - 1][k]);
            f[m] = e / z[m];
            for (int k = 0; k < 3; ++k) c[m][k] = c[m - 1][k] + f[m] * v[m][k];
            r[m] = r[m - 1] + (f[m] * e) * 0.5;
        }
        for (int k = 0; k < 3; ++k) currentc[k] = c[m][k];
        currentr = r[m];
        ++m;
        return true;
    }

    // The centre and radius keep the values of the last accepted push.
    void pop() { --m; }

private:
    int m = 0;
    double q0[3] = {};
    double z[4] = {}, f[4] = {};
    double v[4][3] = {}, a[4][4] = {};
    double c[4][3] = {}, r[4] = {};
    double currentc[3] = {};
    double currentr = -1;
};

class ballsolver {
public:
    ballsolver(ballpoint* first) : head(first) {}

    void solve() {
        basis.reset();
        pivot(nullptr);
    }
    const ballbasis& result() const { return basis; }

private:
    void movetofront(ballpoint* j) {
        // This precedes the head test because a support point already at the head must still join
        // the prefix that ends at supportend.
        if (supportend == j) supportend = j->next;
        if (j == head) return;
        // Unlink j (it has a predecessor, since it is not the head).
        j->prev->next = j->next;
        if (j->next) j->next->prev = j->prev;
        j->prev = nullptr;
        j->next = head;
        head->prev = j;
        head = j;
    }

    void mtf(ballpoint* end) {
        supportend = head;
        // Four boundary points fix the sphere, and the basis arrays have no room for a fifth.
        if (basis.size() == 4) return;
        for (ballpoint* k = head; k != end;) {
            ballpoint* j = k;
            // Advance before movetofront rewrites j->next.
            k = k->next;
            if (basis.excess(j->p) > 0 && basis.push(j->p)) {
                mtf(j);
                basis.pop();
                movetofront(j);
            }
        }
    }

    void pivot(ballpoint* end) {
        ballpoint* t = head->next;
        mtf(t);
        for (;;) {
            double old = basis.squaredradius();
            ballpoint* best = nullptr;
            double maxe = 0;
            for (ballpoint* k = t; k != end; k = k->next) {
                double e = basis.excess(k->p);
                if (e > maxe) {
                    maxe = e;
                    best = k;
                }
            }
            if (!best) break;
            t = supportend;
            // best is about to become the head, and a scan starting there would cover the whole
            // list.
            if (t == best) t = t->next;
            basis.push(best->p);
            mtf(supportend);
            basis.pop();
            movetofront(best);
            // Requiring strict growth keeps rounding errors from cycling forever.
            if (!(basis.squaredradius() > old)) break;
        }
    }

    ballpoint* head;
    ballpoint* supportend = nullptr;
    ballbasis basis;
};

}  // namespace

bool tmminiball::compute(const tmvector3f* points, int32_t npoints, tmvector3d& centre, double& radius) {
    centre = {0, 0, 0};
    radius = 0;
    if (npoints < 1 || !points) return false;

    uint64_t bytes = uint64_t(npoints) * sizeof(ballpoint);
    // tmalloc takes a 32-bit size, so a larger request would be truncated by the cast.
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    ballpoint* list = static_cast<ballpoint*>(tmalloc(uint32_t(bytes), "tmminiball", tmfill::none));
    if (!list) throw std::bad_alloc();
    for (int32_t i = 0; i < npoints; ++i) {
        list[i].p[0] = points[i].x;
        list[i].p[1] = points[i].y;
        list[i].p[2] = points[i].z;
        list[i].prev = i > 0 ? &list[i - 1] : nullptr;
        list[i].next = i + 1 < npoints ? &list[i + 1] : nullptr;
    }

    ballsolver solver(list);
    solver.solve();
    const ballbasis& b = solver.result();
    centre = {b.centre()[0], b.centre()[1], b.centre()[2]};
    radius = std::sqrt(b.squaredradius());
    tmfree(list);
    return true;
}

void tmpolyhedra::boundingsphere(tmvector3d& centre, double& radius) {
    // A negative radius means nothing is cached; changed points need it negative again, or the old
    // sphere is returned.
    if (sphereradius >= 0) {
        centre = spherecentre;
        radius = sphereradius;
        return;
    }
    // Nothing is cached for an empty point set, so points added later are
    // never hidden behind a stale sphere.
    if (!tmminiball::compute(points, npoints, centre, radius)) return;
    spherecentre = centre;
    sphereradius = radius;
}
