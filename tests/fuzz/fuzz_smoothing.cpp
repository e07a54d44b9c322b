// Smoothing of a large position group on arbitrary face normals and facet
// angles, against the clustering pass by pass: any difference in a single
// bit of a normal aborts.
//
// Bytes: the facet angle (a float, radians), then one face normal (three
// floats) per triangle. Every triangle has its first corner at the origin,
// so the origin's group holds one corner per triangle; short inputs repeat
// their normals until the group is large enough for the indexed clustering.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mqo/objects.h"

namespace {

constexpr size_t kmintriangles = 80;
constexpr size_t kmaxtriangles = 600;

float weight(const std::vector<mqocorner>& k, size_t c) {
    const size_t first = c - c % 3;
    auto p = [&](size_t i) { return tmvector3f{k[i].px, k[i].py, k[i].pz}; };
    const tmvector3f e1 = p(first + (c % 3 + 1) % 3) - p(c);
    const tmvector3f e2 = p(first + (c % 3 + 2) % 3) - p(c);
    const float s = length(cross(e1, e2)) / ((length(e1) + 1e-6f) * (length(e2) + 1e-6f));
    if (s > 0.9999f) return 1.5707964f;
    const float a = static_cast<float>(std::asin(static_cast<double>(s)));
    return dot(e1, e2) >= 0.0f ? a : 3.1415927f - a;
}

// The passes over the one group of the origin; every other corner is a
// group of its own.
void passbypass(std::vector<mqocorner>& k, float facet) {
    const float cf = static_cast<float>(std::cos(static_cast<double>(facet)));
    std::vector<tmvector3f> face(k.size());
    for (size_t c = 0; c < k.size(); ++c) face[c] = {k[c].nx, k[c].ny, k[c].nz};
    auto finish = [&](const std::vector<size_t>& cluster, tmvector3f sum) {
        float l = length(sum);
        if (l < 1e-6f) l = 1e-6f;
        for (size_t c : cluster) {
            k[c].nx = sum.x / l;
            k[c].ny = sum.y / l;
            k[c].nz = sum.z / l;
        }
    };
    std::vector<size_t> pending, left, cluster;
    for (size_t c = 0; c < k.size(); c += 3) pending.push_back(c);
    while (!pending.empty()) {
        cluster.clear();
        left.clear();
        tmvector3f sum = {0.0f, 0.0f, 0.0f};
        for (size_t c : pending) {
            bool joins = cluster.empty();
            for (size_t i = 0; i < cluster.size() && !joins; ++i) joins = dot(face[c], face[cluster[i]]) > cf;
            if (!joins) {
                left.push_back(c);
                continue;
            }
            const float w = weight(k, c);
            sum.x += w * face[c].x;
            sum.y += w * face[c].y;
            sum.z += w * face[c].z;
            cluster.push_back(c);
        }
        finish(cluster, sum);
        pending.swap(left);
    }
    for (size_t c = 0; c < k.size(); ++c) {
        if (c % 3 == 0) continue;
        const float w = weight(k, c);
        finish({c}, tmvector3f{0.0f, 0.0f, 0.0f} + tmvector3f{w * face[c].x, w * face[c].y, w * face[c].z});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 + 12) return 0;
    float facet;
    std::memcpy(&facet, data, 4);
    const size_t nnormals = std::min((size - 4) / 12, kmaxtriangles);
    const size_t ntriangles = std::max(nnormals, kmintriangles);
    std::vector<mqocorner> corners;
    corners.reserve(3 * ntriangles);
    for (size_t t = 0; t < ntriangles; ++t) {
        float n[3];
        std::memcpy(n, data + 4 + 12 * (t % nnormals), 12);
        const float a = static_cast<float>(t) * 0.01f;
        const tmvector3f p[3] = {{0, 0, 0}, {std::cos(a), std::sin(a), 0.5f}, {std::cos(a), std::sin(a), -0.25f}};
        for (int i = 0; i < 3; ++i) corners.push_back({0, 0, n[0], n[1], n[2], p[i].x, p[i].y, p[i].z});
    }
    std::vector<mqocorner> want = corners;
    passbypass(want, facet);
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), facet);
    if (std::memcmp(corners.data(), want.data(), corners.size() * sizeof(mqocorner)) != 0) std::abort();
    return 0;
}
