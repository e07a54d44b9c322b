/*
 * Finds the smallest cluster among stored normals similar to a given one, without comparing
 * against each of them. Adding a normal sorts it by kind: zero and outlier normals are held apart,
 * while the rest go into a band by length and a cell by unit direction. A search turns the
 * threshold into a chord bound per band, visits the cells within it and lets the float dot product
 * decide. Cluster minima kept per cell and band let it skip whatever cannot beat the best found so
 * far. Cell sizes depend on the threshold, so changing it means emptying the index through reset.
 */
#include "mqo/normalindex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

enum class kind { nan, zero, outlier, grid };

// Components up to 2^60 keep every product and the sum of three of them
// finite; larger or infinite ones are compared one by one.
constexpr float kgridlimit = 0x1p60f;

// NaN is tested first because the comparisons after it give no usable answer for one. Negative
// zeros count as zero, and an infinite component exceeds the limit and makes an outlier.
kind classify(tmvector3f n) {
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) return kind::nan;
    if (n.x == 0 && n.y == 0 && n.z == 0) return kind::zero;
    const float m = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
    return m <= kgridlimit ? kind::grid : kind::outlier;
}

// Keys compare bit patterns, so +0 and -0 make separate entries; this costs a duplicate but
// changes no answer.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Each step can be undone, so different inputs keep different results while their bits spread over
// the whole word.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Computed in double so that squares of tiny float components do not underflow: a nonzero normal
// gets a length above 0 and can be divided by it.
double lengthof(tmvector3f n) {
    const double x = n.x, y = n.y, z = n.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Lengths are banded by 1/64 of an octave: near-unit normals share a band,
// and the band's real shortest and longest member bound the threshold.
int32_t bandkey(double length) { return static_cast<int32_t>(std::lround(std::log2(length) * 64.0)); }

// Per-axis distance from t to the cell [i h, (i + 1) h], squared.
double axisdistance2(int64_t i, double h, double t) {
    const double lo = static_cast<double>(i) * h;
    const double hi = static_cast<double>(i + 1) * h;
    double d = 0;
    if (t < lo) d = lo - t;
    else if (t > hi) d = t - hi;
    return d * d;
}

// Rounds down rather than toward zero, so cells on both sides of zero have the same width: with h
// = 0.5, -0.3 falls in cell -1 and 0.3 in cell 0.
int32_t cellindex(double t, double h) { return static_cast<int32_t>(std::floor(t / h)); }

}  // namespace

std::size_t normalindex::keyhash::operator()(const bitskey& k) const {
    return static_cast<std::size_t>(mix((static_cast<uint64_t>(k.x) << 32 | k.y) ^ mix(k.z)));
}

std::size_t normalindex::keyhash::operator()(const cellkey& k) const {
    // The casts to uint32_t come first because widening a negative index directly would fill the
    // upper half with ones and swamp the other field.
    const uint64_t a = static_cast<uint32_t>(k.x) | static_cast<uint64_t>(static_cast<uint32_t>(k.y)) << 32;
    const uint64_t b = static_cast<uint32_t>(k.z) | static_cast<uint64_t>(static_cast<uint32_t>(k.band)) << 32;
    return static_cast<std::size_t>(mix(a ^ mix(b)));
}

void normalindex::reset(float cf) {
    cf_ = cf;
    entries_.clear();
    cells_.clear();
    bands_.clear();
    outliers_.clear();
    distinct_.clear();
    cellat_.clear();
    zerominimum_ = INT32_MAX;
    gridminimum_ = INT32_MAX;
}

// The float dot product of a and b differs from the exact one by at most
// 3u/(1-3u) (|a.x b.x| + |a.y b.y| + |a.z b.z|) <= 2e-7 |a| |b|, plus less
// than 1e-44 from products that underflow; so a similar pair has
// cos(angle) > (cf - e) / (|a| |b|), and the chord^2 is 2 - 2 cos(angle).
// The margin covers the rounding of this double arithmetic.
double normalindex::reach2(float cf, double length, double lo, double hi) {
    const double e = 2e-7 * length * hi + 1e-44;
    const double numerator = static_cast<double>(cf) - e;
    // The weakest cosine that can still pass comes from the longest member when the numerator is
    // positive, and from the shortest when it is negative. With cf = 0.5 and all lengths 1, t is
    // about 0.5 and the squared chord about 1.
    const double t = numerator >= 0 ? numerator / (length * hi) : numerator / (length * lo);
    return 2.0 - 2.0 * t + 1e-9;
}

// The cell's minimum serves twice: a cell that cannot improve best is skipped, and the walk ends
// once best reaches it.
void normalindex::searchcell(const cell& c, tmvector3f n, int32_t& best) const {
    if (c.minimum >= best) return;
    for (int32_t i = c.head; i >= 0; i = entries_[static_cast<size_t>(i)].next) {
        const entry& e = entries_[static_cast<size_t>(i)];
        if (e.cluster < best && dot(n, e.n) > cf_) {
            best = e.cluster;
            if (best <= c.minimum) return;
        }
    }
}

int32_t normalindex::bruteforce(tmvector3f n) const {
    int32_t best = INT32_MAX;
    for (const entry& e : entries_)
        if (e.cluster < best && dot(n, e.n) > cf_) best = e.cluster;
    return best;
}

int32_t normalindex::smallestsimilar(tmvector3f n) const {
    if (std::isnan(cf_) || entries_.empty()) return -1;
    int32_t best = INT32_MAX;
    switch (classify(n)) {
        case kind::nan:
            return -1;
        case kind::outlier:
            best = bruteforce(n);
            break;
        case kind::zero:
            // 0 * x is a zero for every finite x: similar exactly when cf < 0.
            if (cf_ < 0) {
                best = std::min(zerominimum_, gridminimum_);
                // Outliers need the real dot product here: an infinite component times zero is
                // NaN, which fails the comparison.
                for (int32_t i : outliers_) {
                    const entry& e = entries_[static_cast<size_t>(i)];
                    if (e.cluster < best && dot(n, e.n) > cf_) best = e.cluster;
                }
            }
            break;
        case kind::grid: {
            if (cf_ < 0) best = zerominimum_;
            // Zero normals and outliers go first, since a low best found here already rules out
            // bands and cells below.
            for (int32_t i : outliers_) {
                const entry& e = entries_[static_cast<size_t>(i)];
                if (e.cluster < best && dot(n, e.n) > cf_) best = e.cluster;
            }
            const double length = lengthof(n);
            const double u[3] = {n.x / length, n.y / length, n.z / length};
            for (const band& b : bands_) {
                if (b.minimum >= best) continue;
                const double r2 = chord2(length, b);
                // A negative bound means the lengths are too short to reach cf in any direction,
                // for example cf = 1.5 with unit normals.
                if (r2 < 0) continue;
                const double h = b.size;
                // Unit directions are at most 2 apart, so a squared reach of 4 covers the whole
                // band and a distance test would exclude nothing.
                if (r2 >= 4.0) {
                    for (int32_t ci : b.cells) searchcell(cells_[static_cast<size_t>(ci)], n, best);
                    continue;
                }
                const double r = std::sqrt(r2);
                int64_t lo[3], hi[3];
                int64_t count = 1;
                for (int k = 0; k < 3; ++k) {
                    lo[k] = cellindex(u[k] - r, h);
                    hi[k] = cellindex(u[k] + r, h);
                    count *= hi[k] - lo[k] + 1;
                }
                auto near = [&](const cell& c) {
                    return axisdistance2(c.x, h, u[0]) + axisdistance2(c.y, h, u[1]) +
                               axisdistance2(c.z, h, u[2]) <=
                           r2;
                };
                // Takes the shorter walk. With u = 0, r = 0.15 and h = 0.1 each axis spans cells
                // -2 to 1, so the box has 64 cells; a band with 50 occupied cells is walked
                // directly.
                if (count > static_cast<int64_t>(b.cells.size())) {
                    for (int32_t ci : b.cells) {
                        const cell& c = cells_[static_cast<size_t>(ci)];
                        if (c.minimum < best && near(c)) searchcell(c, n, best);
                    }
                    continue;
                }
                for (int64_t x = lo[0]; x <= hi[0]; ++x) {
                    // Squared distances add up per axis, so a partial sum beyond the reach
                    // discards a whole slab or row before any hash lookup.
                    const double dx = axisdistance2(x, h, u[0]);
                    if (dx > r2) continue;
                    for (int64_t y = lo[1]; y <= hi[1]; ++y) {
                        const double dxy = dx + axisdistance2(y, h, u[1]);
                        if (dxy > r2) continue;
                        for (int64_t z = lo[2]; z <= hi[2]; ++z) {
                            if (dxy + axisdistance2(z, h, u[2]) > r2) continue;
                            auto it = cellat_.find(cellkey{b.key, static_cast<int32_t>(x), static_cast<int32_t>(y),
                                                           static_cast<int32_t>(z)});
                            if (it != cellat_.end()) searchcell(cells_[static_cast<size_t>(it->second)], n, best);
                        }
                    }
                }
            }
            break;
        }
    }
    return best == INT32_MAX ? -1 : best;
}

// Clusters only ever go down, which keeps the minima exact without a rescan. The entry's cell must
// be set before the call, or its cell and band would miss the new value. Outliers have no minimum
// to update.
void normalindex::lower(entry& e, int32_t cluster) {
    if (cluster >= e.cluster) return;
    e.cluster = cluster;
    if (e.cell >= 0) {
        cell& c = cells_[static_cast<size_t>(e.cell)];
        c.minimum = std::min(c.minimum, cluster);
        band& b = bands_[static_cast<size_t>(c.band)];
        b.minimum = std::min(b.minimum, cluster);
        gridminimum_ = std::min(gridminimum_, cluster);
    } else if (classify(e.n) == kind::zero) {
        zerominimum_ = std::min(zerominimum_, cluster);
    }
}

void normalindex::add(tmvector3f n, int32_t cluster) {
    const kind k = classify(n);
    if (k == kind::nan) return;  // similar to nothing, never a candidate
    // A repeated normal adds no entry and only lowers the cluster: 7 followed by 3 leaves 3, and a
    // later 9 changes nothing.
    auto [it, fresh] = distinct_.try_emplace(bitskey{bits(n.x), bits(n.y), bits(n.z)},
                                             static_cast<int32_t>(entries_.size()));
    if (!fresh) {
        lower(entries_[static_cast<size_t>(it->second)], cluster);
        return;
    }
    const int32_t index = static_cast<int32_t>(entries_.size());
    entries_.push_back(entry{n, {0, 0, 0}, INT32_MAX, -1, -1});
    if (k == kind::outlier) outliers_.push_back(index);
    if (k != kind::grid) {
        lower(entries_.back(), cluster);
        return;
    }

    const double length = lengthof(n);
    entry& e = entries_.back();
    for (int j = 0; j < 3; ++j) e.u[j] = (&n.x)[j] / length;

    // Length 1.005 gives round(0.46) = 0 and shares the band of length 1, while 1.01 gives
    // round(0.92) = 1.
    const int32_t key = bandkey(length);
    int32_t bi = 0;
    while (bi < static_cast<int32_t>(bands_.size()) && bands_[static_cast<size_t>(bi)].key != key) ++bi;
    if (bi == static_cast<int32_t>(bands_.size())) {
        // The band starts with this one length as both bounds, so its reach can be computed. The
        // clamp keeps the cell edge above 0 even where the bound is negative.
        band fresh{key, length, length, 0, INT32_MAX, {}};
        // Cells about as large as the reach of a member of this length.
        fresh.size = std::clamp(std::sqrt(std::max(chord2(length, fresh), 0.0)), 1e-6, 2.0);
        bands_.push_back(std::move(fresh));
    }
    band& b = bands_[static_cast<size_t>(bi)];
    // The bounds may widen later, but the cell size stays fixed because the stored cell
    // coordinates depend on it; searches use the current bounds.
    b.lo = std::min(b.lo, length);
    b.hi = std::max(b.hi, length);

    const int32_t x = cellindex(e.u[0], b.size), y = cellindex(e.u[1], b.size), z = cellindex(e.u[2], b.size);
    auto [at, newcell] = cellat_.try_emplace(cellkey{key, x, y, z}, static_cast<int32_t>(cells_.size()));
    if (newcell) {
        cells_.push_back(cell{x, y, z, bi, -1, INT32_MAX});
        b.cells.push_back(at->second);
    }
    e.cell = at->second;
    cell& c = cells_[static_cast<size_t>(e.cell)];
    // New entries go to the front of the cell's chain; order does not matter, as the search looks
    // for the smallest cluster.
    e.next = c.head;
    c.head = index;
    lower(e, cluster);
}
