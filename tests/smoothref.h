// The smoothing of corner normals written out literally, pass by pass: the
// reference that the indexed clustering is compared with.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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
                k[c].nx = canonicalnan(sum.x / l);
                k[c].ny = canonicalnan(sum.y / l);
                k[c].nz = canonicalnan(sum.z / l);
            }
        }
    }
    return k;
}

// The smoothing fuzzer's input: the facet angle (a float, radians), then
// one face normal (three floats) per triangle, at most 600 of them. Every
// triangle has its first corner at the origin, so the origin's group holds
// one corner per triangle. Each input is smoothed twice: its first 64
// triangles alone (a group that small is clustered pass by pass), and all of
// them, repeated up to at least 80 triangles (a group that takes the indexed
// clustering).
constexpr size_t kfuzzmaxnormals = 600;
constexpr size_t kfuzzsmallgroup = 64;
constexpr size_t kfuzzlargegroup = 80;

// The input's group sizes to check; none when it holds no normal.
inline std::vector<size_t> fuzzgroupsizes(size_t size) {
    if (size < 4 + 12) return {};
    const size_t nnormals = std::min((size - 4) / 12, kfuzzmaxnormals);
    return {std::min(nnormals, kfuzzsmallgroup), std::max(nnormals, kfuzzlargegroup)};
}

// The facet angle and the corners of ntriangles triangles, the normals
// taken in turn from the input.
inline std::vector<mqocorner> fuzzcorners(const uint8_t* data, size_t size, size_t ntriangles, float& facet) {
    std::memcpy(&facet, data, 4);
    const size_t nnormals = std::min((size - 4) / 12, kfuzzmaxnormals);
    std::vector<mqocorner> corners;
    corners.reserve(3 * ntriangles);
    for (size_t t = 0; t < ntriangles; ++t) {
        float n[3];
        std::memcpy(n, data + 4 + 12 * (t % nnormals), 12);
        const float a = static_cast<float>(t) * 0.01f;
        const tmvector3f p[3] = {{0, 0, 0}, {std::cos(a), std::sin(a), 0.5f}, {std::cos(a), std::sin(a), -0.25f}};
        for (int i = 0; i < 3; ++i) corners.push_back({0, 0, n[0], n[1], n[2], p[i].x, p[i].y, p[i].z});
    }
    return corners;
}

}  // namespace smoothref
