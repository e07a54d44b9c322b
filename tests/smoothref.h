// The smoothing of corner normals written out literally, pass by pass: the
// reference that the indexed clustering is compared with.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "core/vectors.h"
#include "mesh/corner.h"

namespace smoothref {

// Interior angle at corner c, as the smoothing weighs corners.
inline float weight(const std::vector<mqocorner>& k, size_t c) {
    const size_t first = c - c % 3;
    auto p = [&](size_t i) { return tmvector3f{k[i].px, k[i].py, k[i].pz}; };
    const tmvector3f e1 = p(first + (c % 3 + 1) % 3) - p(c);
    const tmvector3f e2 = p(first + (c % 3 + 2) % 3) - p(c);
    const float s = length(cross(e1, e2)) / ((length(e1) + 1e-6f) * (length(e2) + 1e-6f));
    if (s > 0.9999f) return 1.5707964f;
    const float a = static_cast<float>(std::asin(static_cast<double>(s)));
    return dot(e1, e2) >= 0.0f ? a : 3.1415927f - a;
}

// The clustering pass by pass: each pass starts a cluster with the first
// corner left and goes once through the rest in order; a corner joins when
// its face normal is similar to that of a corner already in the cluster.
inline std::vector<mqocorner> passbypass(std::vector<mqocorner> k, float facet) {
    const float cf = static_cast<float>(std::cos(static_cast<double>(facet)));
    const size_t n = k.size() - k.size() % 3;
    std::vector<tmvector3f> face(n);
    for (size_t c = 0; c < n; ++c) face[c] = {k[c].nx, k[c].ny, k[c].nz};
    // Groups of equal positions (0 and -0 alike); a NaN position is a group
    // of its own.
    std::map<std::array<float, 3>, std::vector<size_t>> bypos;
    std::vector<std::vector<size_t>> groups;
    for (size_t c = 0; c < n; ++c) {
        if (std::isnan(k[c].px) || std::isnan(k[c].py) || std::isnan(k[c].pz)) {
            groups.push_back({c});
            continue;
        }
        bypos[{k[c].px + 0.0f, k[c].py + 0.0f, k[c].pz + 0.0f}].push_back(c);
    }
    for (auto& [p, group] : bypos) groups.push_back(std::move(group));
    for (const std::vector<size_t>& group : groups) {
        std::vector<bool> assigned(group.size(), false);
        for (size_t left = group.size(); left > 0;) {
            std::vector<size_t> cluster;
            tmvector3f sum = {0.0f, 0.0f, 0.0f};
            for (size_t i = 0; i < group.size(); ++i) {
                if (assigned[i]) continue;
                const size_t c = group[i];
                bool joins = cluster.empty();
                for (size_t m : cluster) joins = joins || dot(face[c], face[m]) > cf;
                if (!joins) continue;
                const float w = weight(k, c);
                sum.x += w * face[c].x;
                sum.y += w * face[c].y;
                sum.z += w * face[c].z;
                cluster.push_back(c);
                assigned[i] = true;
                --left;
            }
            float l = length(sum);
            if (l < 1e-6f) l = 1e-6f;
            for (size_t c : cluster) {
                k[c].nx = sum.x / l;
                k[c].ny = sum.y / l;
                k[c].nz = sum.z / l;
            }
        }
    }
    return k;
}

}  // namespace smoothref
