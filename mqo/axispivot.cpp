#include "mqo/axispivot.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Union-find over positions of the forward list; a root is always the
// smallest position of its set.
int32_t findroot(std::vector<int32_t>& parent, int32_t i) {
    while (parent[size_t(i)] != i) {
        int32_t up = parent[size_t(parent[size_t(i)])];
        parent[size_t(i)] = up;
        i = up;
    }
    return i;
}

void unite(std::vector<int32_t>& parent, int32_t a, int32_t b) {
    a = findroot(parent, a);
    b = findroot(parent, b);
    if (a == b) return;
    if (a < b)
        parent[size_t(b)] = a;
    else
        parent[size_t(a)] = b;
}

bool finite(const tmvector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Forward triangles with |n| of each, and their patch labels.
void findpatches(const tmpolyhedra& poly, std::vector<int32_t>& forward, std::vector<float>* nlength,
                 std::vector<int32_t>& label) {
    const int32_t nfaces = poly.nfaces;
    forward.clear();
    label.clear();
    if (nlength) nlength->clear();
    if (nfaces < 1) return;
    forward.reserve(size_t(nfaces));
    if (nlength) nlength->reserve(size_t(nfaces));

    // Normal within about 45 degrees of +x.
    for (int32_t t = 0; t < nfaces; ++t) {
        const tmvector3f& p0 = poly.points[poly.faceindex(3 * t)];
        const tmvector3f& p1 = poly.points[poly.faceindex(3 * t + 1)];
        const tmvector3f& p2 = poly.points[poly.faceindex(3 * t + 2)];
        tmvector3f n = cross(p1 - p0, p2 - p0);
        float l = length(n);
        if (n.x / l > 0.707f) {
            forward.push_back(t);
            if (nlength) nlength->push_back(l);
        }
    }
    const int32_t nf = int32_t(forward.size());

    // Connect forward triangles through their vertex indices: each vertex
    // remembers the first forward triangle that used it.
    label.resize(size_t(nf));
    for (int32_t i = 0; i < nf; ++i) label[size_t(i)] = i;
    std::vector<int32_t> firstuse(static_cast<size_t>(poly.npoints > 0 ? poly.npoints : 0), -1);
    for (int32_t i = 0; i < nf; ++i) {
        for (int k = 0; k < 3; ++k) {
            uint32_t v = poly.faceindex(3 * forward[size_t(i)] + k);
            int32_t& owner = firstuse[v];
            if (owner < 0)
                owner = i;
            else
                unite(label, owner, i);
        }
    }
    for (int32_t i = 0; i < nf; ++i) label[size_t(i)] = findroot(label, i);
}

}  // namespace

void forwardpatches(const tmpolyhedra& poly, std::vector<int32_t>& forward, std::vector<int32_t>& labels) {
    findpatches(poly, forward, nullptr, labels);
}

bool axisandpivot(const tmpolyhedra& poly, tmvector3f& pivot, tmvector3f& axis) {
    if (poly.nfaces < 1) return false;
    auto corner = [&poly](int32_t t, int k) -> const tmvector3f& { return poly.points[poly.faceindex(3 * t + k)]; };

    std::vector<int32_t> forward, label;
    std::vector<float> nlength;
    findpatches(poly, forward, &nlength, label);
    if (forward.empty()) return false;
    const int32_t nf = int32_t(forward.size());

    // Areas per label, summed in forward order; the first largest wins.
    std::vector<float> area(static_cast<size_t>(nf), 0.0f);
    for (int32_t i = 0; i < nf; ++i) area[size_t(label[size_t(i)])] += 0.5f * nlength[size_t(i)];
    float bestarea = 0.0f;
    int32_t best = 0;
    for (int32_t l = 0; l < nf; ++l) {
        if (area[size_t(l)] > bestarea) {
            bestarea = area[size_t(l)];
            best = l;
        }
    }

    // Pivot: area-weighted centroid of the chosen patch.
    tmvector3f s = {0.0f, 0.0f, 0.0f};
    float a = 0.0f;
    for (int32_t i = 0; i < nf; ++i) {
        if (label[size_t(i)] != best) continue;
        const int32_t t = forward[size_t(i)];
        tmvector3f c = (corner(t, 0) + corner(t, 1) + corner(t, 2)) * 0.333333f;
        float w = 0.5f * nlength[size_t(i)];
        s = s + w * c;
        a += w;
    }
    tmvector3f centre = {0.0f, 0.0f, 0.0f};
    if (a > 1e-6f) {
        float r = 1.0f / a;
        centre = s * r;
    }

    // Axis: power iteration on the scatter of the patch's corners about the
    // pivot. A step without a usable direction keeps the last axis.
    tmvector3f dir = {0.0f, 1.0f, 0.0f};
    for (int step = 0; step < 4; ++step) {
        tmvector3f sum = {0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < nf; ++i) {
            if (label[size_t(i)] != best) continue;
            const int32_t t = forward[size_t(i)];
            for (int k = 0; k < 3; ++k) {
                tmvector3f d = corner(t, k) - centre;
                sum = sum + dot(dir, d) * d;
            }
        }
        float l = length(sum);
        if (!(l > 0.0f) || !std::isfinite(l)) break;
        float r = 1.0f / l;
        tmvector3f next = sum * r;
        if (!finite(next)) break;
        dir = next;
    }

    pivot = centre;
    axis = dir;
    return true;
}
