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

#include "mesh/smoothing.h"
#include "tests/smoothref.h"

namespace {

constexpr size_t kmintriangles = 80;
constexpr size_t kmaxtriangles = 600;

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
    const std::vector<mqocorner> want = smoothref::passbypass(corners, facet);
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), facet);
    if (std::memcmp(corners.data(), want.data(), corners.size() * sizeof(mqocorner)) != 0) std::abort();
    return 0;
}
