#include "mesh/normalindex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

enum class kind { nan, zero, outlier, tree };

// Components up to 2^60 keep every product and the sum of three of them
// finite; larger or infinite ones are compared one by one.
constexpr float ktreelimit = 0x1p60f;
// A leaf splits when it holds more entries, unless it is this deep already
// (distinct normals part long before).
constexpr int32_t kleaf = 8;
constexpr int kmaxdepth = 60;

kind classify(tmvector3f n) {
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) return kind::nan;
    if (n.x == 0 && n.y == 0 && n.z == 0) return kind::zero;
    const float m = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
    return m <= ktreelimit ? kind::tree : kind::outlier;
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Bands of 1/64 of an octave of length.
int32_t bandkey(double log2length) { return static_cast<int32_t>(std::lround(log2length * 64.0)); }

// Squared distance from u to the nearest and to the farthest point of the
// direction box of c.
template <class cellt>
double nearest2(const double* u, const cellt& c) {
    double d = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = c.corner[k], hi = c.corner[k] + c.size;
        const double a = u[k] < lo ? lo - u[k] : u[k] > hi ? u[k] - hi : 0.0;
        d += a * a;
    }
    return d;
}

template <class cellt>
double farthest2(const double* u, const cellt& c) {
    double d = 0;
    for (int k = 0; k < 3; ++k) {
        const double a = std::max(std::fabs(u[k] - c.corner[k]), std::fabs(c.corner[k] + c.size - u[k]));
        d += a * a;
    }
    return d;
}

}  // namespace

std::size_t normalindex::bitshash::operator()(const bitskey& k) const {
    return static_cast<std::size_t>(mix((static_cast<uint64_t>(k.x) << 32 | k.y) ^ mix(k.z)));
}

void normalindex::reset(float cf) {
    cf_ = cf;
    entries_.clear();
    nodes_.clear();
    bands_.clear();
    outliers_.clear();
    distinct_.clear();
    zerominimum_ = INT32_MAX;
    treeminimum_ = INT32_MAX;
}

// The float dot product of a and b differs from the exact one by at most
// 3u/(1-3u) (|a.x b.x| + |a.y b.y| + |a.z b.z|) <= 2e-7 |a| |b|, plus less
// than 1e-44 from products that underflow. A similar pair therefore has
// cos(angle) > (cf - e) / (|a| |b|), and a pair with cos(angle) >
// (cf + e) / (|a| |b|) is similar; the chord^2 is 2 - 2 cos(angle). The
// margins cover the rounding of this double arithmetic.
double normalindex::reach2(float cf, double length, double lo, double hi) {
    const double e = 2e-7 * length * hi + 1e-44;
    const double numerator = static_cast<double>(cf) - e;
    const double t = numerator >= 0 ? numerator / (length * hi) : numerator / (length * lo);
    return 2.0 - 2.0 * t + 1e-9;
}

double normalindex::sure2(float cf, double length, double lo, double hi) {
    const double e = 2e-7 * length * hi + 1e-44;
    const double numerator = static_cast<double>(cf) + e;
    const double t = numerator >= 0 ? numerator / (length * lo) : numerator / (length * hi);
    return 2.0 - 2.0 * t - 1e-9;
}

normalindex::cell normalindex::bandcell(int32_t key) const {
    // Directions lie in [-1, 1]; the band's log2 lengths within half a step
    // of key / 64.
    return cell{{-2.0, -2.0, -2.0, (key - 1) / 64.0}, 4.0, 2.0 / 64.0};
}

normalindex::cell normalindex::childcell(const cell& c, int32_t part) {
    cell out = c;
    out.size = c.size * 0.5;
    out.lsize = c.lsize * 0.5;
    for (int k = 0; k < 3; ++k)
        if (part >> k & 1) out.corner[k] += out.size;
    if (part >> 3 & 1) out.corner[3] += out.lsize;
    return out;
}

int32_t normalindex::partof(const double* u, const cell& c) {
    const double half = c.size * 0.5;
    int32_t part = 0;
    for (int k = 0; k < 3; ++k)
        if (u[k] >= c.corner[k] + half) part |= 1 << k;
    if (u[3] >= c.corner[3] + c.lsize * 0.5) part |= 8;
    return part;
}

int32_t normalindex::childof(int32_t parent, int32_t part) {
    for (int32_t c = nodes_[static_cast<size_t>(parent)].child; c >= 0; c = nodes_[static_cast<size_t>(c)].sibling)
        if (nodes_[static_cast<size_t>(c)].part == part) return c;
    const int32_t c = static_cast<int32_t>(nodes_.size());
    const double inf = std::numeric_limits<double>::infinity();
    nodes_.push_back(node{inf, -inf, INT32_MAX, parent, -1, nodes_[static_cast<size_t>(parent)].child, -1, 0, part});
    nodes_[static_cast<size_t>(parent)].child = c;
    return c;
}

// Puts entry e into leaf at, which takes its length and cluster.
void normalindex::link(int32_t at, int32_t e) {
    entry& x = entries_[static_cast<size_t>(e)];
    node& n = nodes_[static_cast<size_t>(at)];
    x.next = n.head;
    x.leaf = at;
    n.head = e;
    ++n.count;
    n.lo = std::min(n.lo, x.length);
    n.hi = std::max(n.hi, x.length);
    n.minimum = std::min(n.minimum, x.cluster);
}

void normalindex::split(int32_t at, const cell& c, int depth) {
    int32_t e = nodes_[static_cast<size_t>(at)].head;
    nodes_[static_cast<size_t>(at)].head = -1;
    nodes_[static_cast<size_t>(at)].count = 0;
    while (e >= 0) {
        const int32_t next = entries_[static_cast<size_t>(e)].next;
        link(childof(at, partof(entries_[static_cast<size_t>(e)].u, c)), e);
        e = next;
    }
    if (depth + 1 >= kmaxdepth) return;
    for (int32_t k = nodes_[static_cast<size_t>(at)].child; k >= 0; k = nodes_[static_cast<size_t>(k)].sibling)
        if (nodes_[static_cast<size_t>(k)].count > kleaf) split(k, childcell(c, nodes_[static_cast<size_t>(k)].part), depth + 1);
}

void normalindex::lower(int32_t e, int32_t cluster) {
    entry& x = entries_[static_cast<size_t>(e)];
    if (cluster >= x.cluster) return;
    x.cluster = cluster;
    if (x.leaf >= 0) {
        for (int32_t at = x.leaf; at >= 0; at = nodes_[static_cast<size_t>(at)].parent) {
            node& n = nodes_[static_cast<size_t>(at)];
            if (n.minimum <= cluster) break;
            n.minimum = cluster;
        }
        treeminimum_ = std::min(treeminimum_, cluster);
    } else if (classify(x.n) == kind::zero) {
        zerominimum_ = std::min(zerominimum_, cluster);
    }
}

void normalindex::add(tmvector3f n, int32_t cluster) {
    const kind k = classify(n);
    if (k == kind::nan) return;  // similar to nothing, never a candidate
    auto [it, fresh] = distinct_.try_emplace(bitskey{bits(n.x), bits(n.y), bits(n.z)},
                                             static_cast<int32_t>(entries_.size()));
    if (!fresh) {
        lower(it->second, cluster);
        return;
    }
    const int32_t e = static_cast<int32_t>(entries_.size());
    entries_.push_back(entry{n, {0, 0, 0, 0}, 0, INT32_MAX, -1, -1});
    if (k == kind::outlier) outliers_.push_back(e);
    if (k != kind::tree) {
        lower(e, cluster);
        return;
    }

    entry& x = entries_.back();
    const double nx = n.x, ny = n.y, nz = n.z;
    x.length = std::sqrt(nx * nx + ny * ny + nz * nz);
    x.u[0] = nx / x.length;
    x.u[1] = ny / x.length;
    x.u[2] = nz / x.length;
    x.u[3] = std::log2(x.length);
    x.cluster = cluster;

    const int32_t key = bandkey(x.u[3]);
    size_t b = 0;
    while (b < bands_.size() && bands_[b].key != key) ++b;
    if (b == bands_.size()) {
        const double inf = std::numeric_limits<double>::infinity();
        bands_.push_back(band{key, static_cast<int32_t>(nodes_.size())});
        nodes_.push_back(node{inf, -inf, INT32_MAX, -1, -1, -1, -1, 0, 0});
    }

    // Down to the leaf, widening every cell on the way.
    cell c = bandcell(key);
    int32_t at = bands_[b].root;
    for (int depth = 0;; ++depth) {
        node& here = nodes_[static_cast<size_t>(at)];
        if (here.child < 0) {
            link(at, e);
            if (here.count > kleaf && depth < kmaxdepth) split(at, c, depth);
            break;
        }
        here.lo = std::min(here.lo, x.length);
        here.hi = std::max(here.hi, x.length);
        here.minimum = std::min(here.minimum, cluster);
        const int32_t part = partof(x.u, c);
        at = childof(at, part);
        c = childcell(c, part);
    }
    treeminimum_ = std::min(treeminimum_, cluster);
}

int32_t normalindex::compareall(tmvector3f n, const std::vector<int32_t>& which, int32_t best) const {
    for (int32_t i : which) {
        const entry& x = entries_[static_cast<size_t>(i)];
        if (x.cluster < best && dot(n, x.n) > cf_) best = x.cluster;
    }
    return best;
}

void normalindex::search(int32_t at, const cell& c, tmvector3f n, const double* u, double length,
                         int32_t& best) const {
    const node& here = nodes_[static_cast<size_t>(at)];
    if (here.minimum >= best) return;
    const double reach = reach2(cf_, length, here.lo, here.hi);
    if (reach < 0 || nearest2(u, c) > reach) return;
    const double sure = sure2(cf_, length, here.lo, here.hi);
    if (sure > 0 && farthest2(u, c) < sure) {
        best = here.minimum;
        return;
    }
    if (here.child < 0) {
        for (int32_t i = here.head; i >= 0; i = entries_[static_cast<size_t>(i)].next) {
            const entry& x = entries_[static_cast<size_t>(i)];
            if (x.cluster < best && dot(n, x.n) > cf_) {
                best = x.cluster;
                if (best <= here.minimum) return;
            }
        }
        return;
    }
    // Children with the smallest clusters first: an early match rules out
    // the others.
    int32_t order[16];
    int m = 0;
    for (int32_t k = here.child; k >= 0; k = nodes_[static_cast<size_t>(k)].sibling) {
        const int32_t minimum = nodes_[static_cast<size_t>(k)].minimum;
        if (minimum >= best) continue;
        int j = m++;
        while (j > 0 && nodes_[static_cast<size_t>(order[j - 1])].minimum > minimum) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = k;
    }
    for (int j = 0; j < m; ++j)
        search(order[j], childcell(c, nodes_[static_cast<size_t>(order[j])].part), n, u, length, best);
}

int32_t normalindex::smallestsimilar(tmvector3f n) const {
    if (std::isnan(cf_) || entries_.empty()) return -1;
    int32_t best = INT32_MAX;
    switch (classify(n)) {
        case kind::nan:
            return -1;
        case kind::outlier:
            for (const entry& x : entries_)
                if (x.cluster < best && dot(n, x.n) > cf_) best = x.cluster;
            break;
        case kind::zero:
            // 0 * x is a zero for every finite x: similar exactly when cf < 0.
            if (cf_ < 0) best = compareall(n, outliers_, std::min(zerominimum_, treeminimum_));
            break;
        case kind::tree: {
            if (cf_ < 0) best = zerominimum_;
            best = compareall(n, outliers_, best);
            const double nx = n.x, ny = n.y, nz = n.z;
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            const double u[3] = {nx / length, ny / length, nz / length};
            for (const band& b : bands_) search(b.root, bandcell(b.key), n, u, length, best);
            break;
        }
    }
    return best == INT32_MAX ? -1 : best;
}
