#include "mesh/smoothing.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/hashtable.h"
#include "core/vectors.h"
#include "mesh/normalindex.h"

namespace {

// Position groups up to this size are clustered pass by pass; larger ones
// through the normal index, whose cost does not grow with the number of
// clusters.
constexpr size_t kpassgroup = 64;

// Positions are grouped by float equality, so 0.0 and -0.0 share a key.
struct positionkey {
    uint32_t x, y, z;
    bool operator==(const positionkey& o) const { return x == o.x && y == o.y && z == o.z; }
};

uint32_t keybits(float f) {
    if (f == 0.0f) return 0;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

struct positionhash {
    std::size_t operator()(const positionkey& k) const {
        uint64_t h = (static_cast<uint64_t>(k.x) << 32) ^ k.y;
        h ^= static_cast<uint64_t>(k.z) * 0x9e3779b97f4a7c15ull;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};

inline positionkey positionof(const mqocorner& c) { return {keybits(c.px), keybits(c.py), keybits(c.pz)}; }

// Position groups: the group of each distinct position.
using positiongroups = tmhashtable<positionkey, positionhash>;

inline tmvector3f position(const mqocorner& c) { return {c.px, c.py, c.pz}; }
inline tmvector3f normal(const mqocorner& c) { return {c.nx, c.ny, c.nz}; }

// Interior angle of the triangle at corner c.
float cornerweight(const mqocorner* corners, int32_t c) {
    int32_t first = c - c % 3;
    int k = c % 3;
    tmvector3f p = position(corners[c]);
    tmvector3f e1 = position(corners[first + (k + 1) % 3]) - p;
    tmvector3f e2 = position(corners[first + (k + 2) % 3]) - p;
    float s = length(cross(e1, e2)) / ((length(e1) + 1e-6f) * (length(e2) + 1e-6f));
    if (s > 0.9999f) return 1.5707964f;
    float a = static_cast<float>(std::asin(static_cast<double>(s)));
    if (dot(e1, e2) >= 0.0f) return a;
    return 3.1415927f - a;
}

inline uint32_t floatword(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline bool samebits(tmvector3f a, tmvector3f b) {
    return floatword(a.x) == floatword(b.x) && floatword(a.y) == floatword(b.y) && floatword(a.z) == floatword(b.z);
}

// The normal of a cluster: sum / max(|sum|, 1e-6), a NaN as the one NaN.
tmvector3f smoothed(tmvector3f sum) {
    float l = length(sum);
    if (l < 1e-6f) l = 1e-6f;
    return canonicalnan(tmvector3f{sum.x / l, sum.y / l, sum.z / l});
}

// Every corner of a cluster gets its normal.
void setnormal(mqocorner* corners, const std::vector<int32_t>& cluster, tmvector3f sum) {
    const tmvector3f smooth = smoothed(sum);
    for (int32_t c : cluster) {
        corners[c].nx = smooth.x;
        corners[c].ny = smooth.y;
        corners[c].nz = smooth.z;
    }
}

}  // namespace

void smoothnormals(mqocorner* corners, int32_t ncorners, float facet) {
    if (!corners || ncorners < 3) return;
    const int32_t n = ncorners - ncorners % 3;
    const float cf = static_cast<float>(std::cos(static_cast<double>(facet)));

    // Group the corners by position. Each group is a chain through next[],
    // built from the last corner back, so it runs in ascending order.
    std::vector<int32_t> head;
    std::vector<int32_t> next(n);
    {
        std::vector<uint32_t> hashes(static_cast<size_t>(n));
        for (int32_t c = 0; c < n; ++c) hashes[static_cast<size_t>(c)] = static_cast<uint32_t>(positionhash{}(positionof(corners[c])));
        positiongroups ids(static_cast<size_t>(n) / 6);
        head.reserve(static_cast<std::size_t>(n) / 6);
        constexpr int32_t kahead = 16;
        for (int32_t c = n - 1; c >= 0; --c) {
            if (c >= kahead) ids.prefetch(hashes[static_cast<size_t>(c - kahead)]);
            const mqocorner& k = corners[c];
            if (std::isnan(k.px) || std::isnan(k.py) || std::isnan(k.pz)) {
                next[c] = -1;  // equal to no position, itself included
                head.push_back(c);
                continue;
            }
            const int32_t fresh = static_cast<int32_t>(head.size());
            const positionkey key = positionof(k);
            const int32_t group = ids.findorinsert(key, hashes[static_cast<size_t>(c)], fresh,
                                                   [&key](const positionkey& o, int32_t) { return o == key; });
            if (group == fresh) {
                next[c] = -1;
                head.push_back(c);
            } else {
                next[c] = head[static_cast<size_t>(group)];
                head[static_cast<size_t>(group)] = c;
            }
        }
    }

    // Every corner's weight, in one pass in corner order (smoothing rewrites
    // normals only, so the positions it reads stay as they are).
    std::vector<float> weight(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; ++c) weight[static_cast<size_t>(c)] = cornerweight(corners, c);

    // Clusters. A corner's normal is rewritten only when its cluster is
    // complete, and a corner of a complete cluster is never compared again,
    // so the comparisons always see face normals.
    std::vector<int32_t> pending, passedover, cluster;
    std::vector<tmvector3f> clusternormals;  // distinct face normals of the cluster
    std::vector<tmvector3f> sums;
    std::vector<int32_t> clusterof;
    normalindex index;
    for (int32_t first : head) {
        pending.clear();
        for (int32_t c = first; c >= 0; c = next[c]) pending.push_back(c);

        // A large group in one pass over its corners in ascending order. A
        // pass takes a corner when a corner already in its cluster is
        // similar to it, and every corner before it has been settled by then;
        // so a corner ends up in the earliest cluster that holds a similar
        // corner before it, or else starts the next cluster. Each cluster's
        // corners join in ascending order, as in the passes.
        if (pending.size() > kpassgroup) {
            index.reset(cf);
            sums.clear();
            clusterof.resize(pending.size());
            for (size_t i = 0; i < pending.size(); ++i) {
                const int32_t c = pending[i];
                const tmvector3f fn = normal(corners[c]);
                int32_t k = index.smallestsimilar(fn);
                if (k < 0) {
                    k = static_cast<int32_t>(sums.size());
                    sums.push_back({0.0f, 0.0f, 0.0f});
                }
                const float w = weight[static_cast<size_t>(c)];
                tmvector3f& sum = sums[static_cast<size_t>(k)];
                sum.x += w * fn.x;
                sum.y += w * fn.y;
                sum.z += w * fn.z;
                clusterof[i] = k;
                index.add(fn, k);
            }
            for (tmvector3f& sum : sums) sum = smoothed(sum);
            for (size_t i = 0; i < pending.size(); ++i) {
                const tmvector3f& n = sums[static_cast<size_t>(clusterof[i])];
                mqocorner& k = corners[pending[i]];
                k.nx = n.x;
                k.ny = n.y;
                k.nz = n.z;
            }
            continue;
        }

        while (!pending.empty()) {
            cluster.clear();
            clusternormals.clear();
            passedover.clear();
            tmvector3f sum = {0.0f, 0.0f, 0.0f};
            for (int32_t c : pending) {
                tmvector3f fn = normal(corners[c]);
                bool joins = cluster.empty();
                for (std::size_t i = clusternormals.size(); !joins && i-- > 0;)
                    joins = dot(fn, clusternormals[i]) > cf;
                if (!joins) {
                    passedover.push_back(c);
                    continue;
                }
                float w = weight[static_cast<size_t>(c)];
                sum.x += w * fn.x;
                sum.y += w * fn.y;
                sum.z += w * fn.z;
                cluster.push_back(c);
                if (clusternormals.empty() || !samebits(clusternormals.back(), fn))
                    clusternormals.push_back(fn);
            }
            // The lone corner's face normal, read before its normal is
            // replaced by the smoothed one.
            const tmvector3f lone = clusternormals.front();
            setnormal(corners, cluster, sum);
            pending.swap(passedover);

            // A cluster that stayed alone matched no corner still pending, so
            // the pending corners with the very same face normal (which then
            // match neither it nor each other) can only stay alone as well:
            // settle them now instead of one pass each.
            if (cluster.size() == 1 && !pending.empty()) {
                passedover.clear();
                for (int32_t c : pending) {
                    if (!samebits(normal(corners[c]), lone)) {
                        passedover.push_back(c);
                        continue;
                    }
                    float w = weight[static_cast<size_t>(c)];
                    tmvector3f single = {0.0f, 0.0f, 0.0f};
                    single.x += w * lone.x;
                    single.y += w * lone.y;
                    single.z += w * lone.z;
                    cluster.assign(1, c);
                    setnormal(corners, cluster, single);
                }
                pending.swap(passedover);
            }
        }
    }
}
