#include "mesh/emit.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kinitialworkingids = 6000000;

// The working strip: allocated on first use, kept for the whole run, grown
// when one walk needs more room than it has.
struct workingstrip {
    std::unique_ptr<int32_t[]> ids;
    std::size_t capacity = 0;
    std::size_t length = 0;
    std::size_t initial = kinitialworkingids;

    void reserve(std::size_t needed) {
        if (ids && capacity >= needed) return;
        std::size_t room = std::max(needed, ids ? capacity * 2 : initial);
        std::unique_ptr<int32_t[]> grown = std::make_unique_for_overwrite<int32_t[]>(room);
        if (length) std::memcpy(grown.get(), ids.get(), length * sizeof(int32_t));
        ids = std::move(grown);
        capacity = room;
    }
    void append(int32_t id) { ids[length++] = id; }
};

workingstrip& working() {
    static workingstrip w;
    return w;
}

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
bool opposite(const stripfacetable& faces, int32_t x, int32_t y, int32_t z) {
    const int32_t ends[3] = {x, y, z};
    int32_t best = 0;
    for (int k = 1; k < 3; ++k) {
        int32_t n = faces.vertexstart[ends[k] + 1] - faces.vertexstart[ends[k]];
        int32_t m = faces.vertexstart[ends[best] + 1] - faces.vertexstart[ends[best]];
        if (n < m) best = k;
    }
    int32_t v = ends[best];
    for (int32_t i = faces.vertexstart[v]; i < faces.vertexstart[v + 1]; ++i) {
        const int32_t* f = faces.corners + 3 * static_cast<int64_t>(faces.vertexfaces[i]);
        if (!(contains(f, x) && contains(f, y) && contains(f, z))) continue;
        return (f[0] == z && f[1] == y && f[2] == x) || (f[0] == y && f[1] == x && f[2] == z) ||
               (f[0] == x && f[1] == z && f[2] == y);
    }
    return false;
}

}  // namespace

void stripworkingclear() { working().length = 0; }

void stripsetworkingcapacity(std::size_t ids) {
    workingstrip& w = working();
    w.initial = std::max<std::size_t>(ids, 4);
    w.ids.reset();
    w.capacity = 0;
    w.length = 0;
}

std::size_t stripworkingcapacity() { return working().capacity; }

void stripconvert(const stripwalk& walk, const stripfacetable& faces) {
    const int64_t m = static_cast<int64_t>(walk.nback) + walk.nforward;
    if (m <= 0) return;
    workingstrip& w = working();
    w.reserve(w.length + static_cast<std::size_t>(2 * m + 2));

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

void stripwriteout(stripoutput& output) {
    workingstrip& w = working();
    if (w.length >= 2) {
        int32_t* target = output.buffer + output.position;
        target[0] = static_cast<int32_t>(w.length);
        std::memcpy(target + 1, w.ids.get(), w.length * sizeof(int32_t));
        output.position += 1 + static_cast<int64_t>(w.length);
        output.nstrips += 1;
        output.nindices += static_cast<int32_t>(w.length);
    }
    w.length = 0;
}
