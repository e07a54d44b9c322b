#include "mqo/objects.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>


#include "app/log.h"
#include "mesh/preparemesh.h"
#include "mqo/axispivot.h"
#include "mqo/normalindex.h"

namespace {

const char* const kprogram = "tr5-mqo-to-tgc";
constexpr int kmaxpartname = 254;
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

// Position groups: open addressing with linear probing over (key, group)
// slots, at most half full. The hashes of all corners are known in advance,
// so the slot of a corner a little ahead is fetched while the current one is
// looked up.
class positiongroups {
public:
    explicit positiongroups(size_t expected) {
        size_t capacity = 16;
        while (capacity < 2 * expected) capacity <<= 1;
        slots_.assign(capacity, slot{{0, 0, 0}, -1});
    }
    static uint32_t hash(const positionkey& k) { return static_cast<uint32_t>(positionhash{}(k)); }
    void prefetch(uint32_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }
    // The group of an equal key, or fresh after inserting it.
    int32_t findorinsert(const positionkey& key, uint32_t h, int32_t fresh) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            slot& s = slots_[i];
            if (s.group < 0) {
                s = slot{key, fresh};
                if (++count_ * 2 > slots_.size()) grow();
                return fresh;
            }
            if (s.key == key) return s.group;
        }
    }

private:
    struct slot {
        positionkey key;
        int32_t group;
    };
    void grow() {
        std::vector<slot> old(slots_.size() * 2, slot{{0, 0, 0}, -1});
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const slot& s : old) {
            if (s.group < 0) continue;
            size_t i = hash(s.key) & mask;
            while (slots_[i].group >= 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<slot> slots_;
    size_t count_ = 0;
};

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

// The normal of a cluster: sum / max(|sum|, 1e-6).
tmvector3f smoothed(tmvector3f sum) {
    float l = length(sum);
    if (l < 1e-6f) l = 1e-6f;
    return {sum.x / l, sum.y / l, sum.z / l};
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
        for (int32_t c = 0; c < n; ++c) hashes[static_cast<size_t>(c)] = positiongroups::hash(positionof(corners[c]));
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
            const int32_t group = ids.findorinsert(positionof(k), hashes[static_cast<size_t>(c)], fresh);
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

void splitbymaterial(mqoobject& object, int32_t nmaterials, std::vector<int32_t>& first) {
    // One pass sorts the triangles by material number, keeping their order
    // within each material; every part is then one run of part corners.
    if (nmaterials < 0) nmaterials = 0;
    int32_t ntriangles = static_cast<int32_t>(object.corners.size() / 3);
    if (static_cast<int32_t>(object.trianglematerials.size()) < ntriangles)
        ntriangles = static_cast<int32_t>(object.trianglematerials.size());
    first.assign(static_cast<std::size_t>(nmaterials) + 1, 0);
    for (int32_t t = 0; t < ntriangles; ++t) {
        int32_t m = object.trianglematerials[t];
        if (m >= 0 && m < nmaterials) ++first[m + 1];
    }
    for (int32_t m = 0; m < nmaterials; ++m) first[m + 1] += first[m];
    object.partcorners.resize(static_cast<std::size_t>(first[nmaterials]) * 3);
    std::vector<int32_t> next(first.begin(), first.end() - 1);
    for (int32_t t = 0; t < ntriangles; ++t) {
        int32_t m = object.trianglematerials[t];
        if (m < 0 || m >= nmaterials) continue;
        std::memcpy(&object.partcorners[static_cast<std::size_t>(next[m]++) * 3],
                    &object.corners[static_cast<std::size_t>(t) * 3], 3 * sizeof(mqocorner));
    }
}

int32_t finishobject(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                     const mqomaterial* materialrecords, mqoscene& scene) {
    if (object.corners.empty()) return 0;
    if (object.mirrored && !object.mirrorapplied)
        logprint(false, kprogram,
                 "WARNING:  object '%s' is mirrored: only the modelled half is converted (--mirrors apply converts "
                 "the whole object)\n",
                 object.name.narrow().c_str());
    const int32_t ncorners = static_cast<int32_t>(object.corners.size());
    smoothnormals(object.corners.data(), ncorners, object.facet);

    if (object.nomaterialfaces > 0)
        logprint(false, kprogram, "ERROR:  %d faces of object '%s' have no material and are dropped\n",
                 object.nomaterialfaces, object.name.narrow().c_str());

    const int32_t nmaterials = nmateriallines > 0 && materialmap && materialrecords ? nmateriallines : 0;
    std::vector<int32_t> first;
    splitbymaterial(object, nmaterials, first);

    int32_t part = 0;
    int32_t open = 0;
    for (int32_t m = 0; m < nmaterials; ++m) {
        int32_t count = first[m + 1] - first[m];
        if (count == 0) continue;

        tmstring name = object.name;
        if (part > 0) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%02d", part);
            name.append(digits);
        }
        if (name.length() > kmaxpartname) name = name.left(kmaxpartname);
        object.partname = name;
        std::string narrowname = name.narrow();

        logprint(false, kprogram, "-------------------------------------------------------------------------------\n");
        logprint(false, kprogram, "%02d: (name=%s)", scene.geometry.count, narrowname.c_str());

        int32_t id = materialmap[m];
        bool hastexture = id >= 0 && !materialrecords[id].texture.empty();
        int32_t before = scene.geometry.count;
        if (preparemesh(scene.geometry, &object.partcorners[static_cast<std::size_t>(first[m]) * 3], name, count,
                        hastexture, id))
            ++open;

        tmvector3f pivot = {0, 0, 0};
        tmvector3f axis = {0, 0, 0};
        tmpolyhedra* polyhedron = nullptr;
        if (scene.geometry.count > before && scene.geometry.tail && scene.geometry.tail->object)
            polyhedron = scene.geometry.tail->object->polyhedra();
        if (polyhedron && axisandpivot(*polyhedron, pivot, axis)) {
            logprint(false, kprogram, "<[tmvector3d][Axis][%.3f %.3f %.3f]>\n", static_cast<double>(axis.x),
                     static_cast<double>(axis.y), static_cast<double>(axis.z));
            logprint(false, kprogram, "<[tmvector3d][Pivot][%.3f %.3f %.3f]>\n", static_cast<double>(pivot.x),
                     static_cast<double>(pivot.y), static_cast<double>(pivot.z));
            logprint(false, kprogram, "\n");
        } else {
            logprint(false, kprogram, "ERROR:  no forward facing found: cannot compute axis and pivot for object %s\n",
                     narrowname.c_str());
        }
        ++part;
    }
    return open;
}
