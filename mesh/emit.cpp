#include "mesh/emit.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

bool contains(const int32_t* t, int32_t id) { return t[0] == id || t[1] == id || t[2] == id; }

// The first corner of t that is none of u's ids; fallback when t and u use
// the same three ids.
int32_t firstnotin(const int32_t* t, const int32_t* u, int32_t fallback) {
    for (int k = 0; k < 3; ++k)
        if (!contains(u, t[k])) return t[k];
    return fallback;
}

// True when the loaded face made of x, y and z runs the other way round.
// Every vertex list holds the faces in descending number order, and every
// face made of x, y and z is in all three lists, so the first match in the
// shortest list is the first match in the list of x.
striptriples::key sortedkey(int32_t a, int32_t b, int32_t c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return {a, b, c};
}

bool reversed(const int32_t* f, int32_t x, int32_t y, int32_t z) {
    return (f[0] == z && f[1] == y && f[2] == x) || (f[0] == y && f[1] == x && f[2] == z) ||
           (f[0] == x && f[1] == z && f[2] == y);
}

bool opposite(const stripfacetable& faces, int32_t x, int32_t y, int32_t z) {
    const int32_t ends[3] = {x, y, z};
    int32_t best = 0;
    for (int k = 1; k < 3; ++k) {
        int32_t n = faces.vertexstart[ends[k] + 1] - faces.vertexstart[ends[k]];
        int32_t m = faces.vertexstart[ends[best] + 1] - faces.vertexstart[ends[best]];
        if (n < m) best = k;
    }
    int32_t v = ends[best];
    // Three distinct ids: the first match in the list is the highest face
    // of that set of ids.
    if (faces.triples && faces.vertexstart[v + 1] - faces.vertexstart[v] > faces.longlist && x != y && y != z &&
        x != z) {
        striptriples& t = *faces.triples;
        if (!t.built) {
            t.highest.reserve(static_cast<std::size_t>(faces.nfaces));
            for (int32_t g = 0; g < faces.nfaces; ++g) {
                const int32_t* f = faces.corners + 3 * static_cast<int64_t>(g);
                auto [it, fresh] = t.highest.try_emplace(sortedkey(f[0], f[1], f[2]), g);
                if (!fresh) it->second = g;
            }
            t.built = true;
        }
        auto it = t.highest.find(sortedkey(x, y, z));
        return it != t.highest.end() && reversed(faces.corners + 3 * static_cast<int64_t>(it->second), x, y, z);
    }
    for (int32_t i = faces.vertexstart[v]; i < faces.vertexstart[v + 1]; ++i) {
        const int32_t* f = faces.corners + 3 * static_cast<int64_t>(faces.vertexfaces[i]);
        if (!(contains(f, x) && contains(f, y) && contains(f, z))) continue;
        return reversed(f, x, y, z);
    }
    return false;
}

}  // namespace

std::size_t striptriples::keyhash::operator()(const key& k) const {
    uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(k.a)) << 32 | static_cast<uint32_t>(k.b)) *
                 0x9e3779b97f4a7c15ull;
    h ^= static_cast<uint32_t>(k.c) * 0xc2b2ae3d27d4eb4full;
    h ^= h >> 31;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

void stripworking::reserve(std::size_t needed) {
    if (ids_ && capacity_ >= needed) return;
    std::size_t room = std::max(needed, ids_ ? capacity_ * 2 : initial_);
    std::unique_ptr<int32_t[]> grown = std::make_unique_for_overwrite<int32_t[]>(room);
    if (length_) std::memcpy(grown.get(), ids_.get(), length_ * sizeof(int32_t));
    ids_ = std::move(grown);
    capacity_ = room;
}

void stripconvert(stripworking& w, const stripwalk& walk, const stripfacetable& faces) {
    const int64_t m = static_cast<int64_t>(walk.nback) + walk.nforward;
    if (m <= 0) return;
    w.reserve(w.length() + static_cast<std::size_t>(2 * m + 2));

    auto triangle = [&walk](int64_t i) -> const int32_t* {
        return i < walk.nback ? walk.back + 3 * i : walk.forward + 3 * (i - walk.nback);
    };

    const int32_t* t0 = triangle(0);
    if (m == 1) {
        const int32_t x = t0[2], y = t0[1], z = t0[0];
        if (opposite(faces, x, y, z)) w.append(y);
        w.append(x);
        w.append(y);
        w.append(z);
        return;
    }

    const int32_t* t1 = triangle(1);
    const int32_t p0 = firstnotin(t0, t1, t0[0]);
    int32_t pending = firstnotin(t1, t0, t1[2]);
    int32_t others[2];
    for (int k = 0, j = 0; k < 3 && j < 2; ++k)
        if (t1[k] != pending) others[j++] = t1[k];
    int32_t older = others[0], newer = others[1];

    if (opposite(faces, p0, older, newer)) w.append(older);
    w.append(p0);
    w.append(older);
    w.append(newer);

    const int32_t* current = t1;
    for (int64_t i = 2; i < m; ++i) {
        const int32_t* t = triangle(i);
        // The side that current shares with t is current's last two ids. When
        // older is on it, the strip turns: older is repeated so that the
        // shared side comes last. (For two triangles on different ids this
        // is the same as older being one of t's ids.)
        if (older == current[1] || older == current[2]) {
            w.append(older);
            std::swap(older, newer);
        }
        w.append(pending);
        older = newer;
        newer = pending;
        pending = firstnotin(t, current, t[2]);
        current = t;
    }
    w.append(pending);
}

void stripwriteout(stripworking& w, stripoutput& output) {
    const std::size_t length = w.length();
    if (length >= 2) {
        int32_t* target = output.buffer + output.position;
        target[0] = static_cast<int32_t>(length);
        std::memcpy(target + 1, w.ids(), length * sizeof(int32_t));
        output.position += 1 + static_cast<int64_t>(length);
        output.nstrips += 1;
        output.nindices += static_cast<int32_t>(length);
    }
    w.clear();
}
