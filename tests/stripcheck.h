// Test helpers for triangle strips: reading strips back into triangles,
// random meshes, and capturing what the log writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/testutil.h"

namespace stripcheck {

using triangle = std::array<int32_t, 3>;

// The strip reading rule: triangle i is (s[i], s[i+1], s[i+2]) for even i and
// (s[i+1], s[i], s[i+2]) for odd i; triangles with a repeated id are skipped.
inline std::vector<triangle> decode(const int32_t* s, int32_t n) {
    std::vector<triangle> out;
    for (int32_t i = 0; i + 2 < n; ++i) {
        triangle t = (i % 2 == 0) ? triangle{s[i], s[i + 1], s[i + 2]} : triangle{s[i + 1], s[i], s[i + 2]};
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
        out.push_back(t);
    }
    return out;
}

// The rotation of t that starts with its smallest id (keeps the winding).
inline triangle rotated(triangle t) {
    int k = 0;
    if (t[1] < t[k]) k = 1;
    if (t[2] < t[k]) k = 2;
    return {t[k], t[(k + 1) % 3], t[(k + 2) % 3]};
}
inline triangle sorted(triangle t) {
    std::sort(t.begin(), t.end());
    return t;
}

// Splits a generator buffer (length, ids, length, ids, ...) into strips.
inline std::vector<std::vector<int32_t>> splitstrips(const int32_t* buffer, int32_t nstrips) {
    std::vector<std::vector<int32_t>> strips;
    const int32_t* p = buffer;
    for (int32_t k = 0; k < nstrips; ++k) {
        strips.emplace_back(p + 1, p + 1 + p[0]);
        p += 1 + p[0];
    }
    return strips;
}

// Triangles of a grid of w x h cells, two per cell, all wound the same way,
// over (w + 1) * (h + 1) vertices. With wrap set, the grid closes into a
// torus over w * h vertices.
inline std::vector<triangle> grid(int w, int h, bool wrap) {
    auto id = [&](int x, int y) {
        if (wrap) return (y % h) * w + (x % w);
        return y * (w + 1) + x;
    };
    std::vector<triangle> faces;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            faces.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            faces.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    return faces;
}

// Captures the log text of a piece of code (one log file per test process,
// emptied by every capture).
using testutil::logcapture;

}  // namespace stripcheck
