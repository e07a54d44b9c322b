/*
 * Completes a mirrored object by running one pass per chosen axis over the vertices and face lines
 * it kept as read. A pass first gives each vertex an image index, then stores reversed copies of
 * the usable face lines through that index table, and in a joining pass closes the gap between the
 * halves with bridge faces. The steps must run in this order, because faces and bridges both look
 * up the images. Vertex and line counts are taken at the start of a pass, so what the pass adds is
 * not mirrored again by it.
 */
#include "mqo/mirror.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace {

inline float coordinate(const tmvector3f& c, int axis) { return axis == 0 ? c.x : axis == 1 ? c.y : c.z; }
inline void setcoordinate(tmvector3f& c, int axis, float value) {
    (axis == 0 ? c.x : axis == 1 ? c.y : c.z) = value;
}

// The smaller index goes in the high half, so a side has one key in either direction: (7, 3) and
// (3, 7) both give 3 << 32 | 7.
inline uint64_t sidekey(int32_t a, int32_t b) {
    const uint32_t lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
    return uint64_t(lo) << 32 | hi;
}

void mirrorpass(mqoobject& object, int axis, bool joining, bool limited, float limit) {
    mqomirrorsource& source = *object.mirror;
    const size_t n = source.coordinates.size();
    const size_t nlines = source.lines.size();
    // A vertex list read after the faces replaces the one they were checked
    // against: a line with a vertex the coordinates no longer hold is left
    // as it is.
    std::vector<char> usable(nlines);
    for (size_t l = 0; l < nlines; ++l) {
        const mqofaceline& line = source.lines[l];
        bool inside = true;
        for (int32_t j = 0; j < line.k && inside; ++j) {
            const int32_t v = source.indices[line.first + j];
            inside = v >= 0 && static_cast<size_t>(v) < n;
        }
        // A line without corners passes this check; the on-plane test below then skips it, since
        // no corner disproves it.
        usable[l] = inside;
    }

    // Vertices: an image for each, or the vertex itself on the plane when
    // the halves join.
    std::vector<int32_t> image(n);
    for (size_t i = 0; i < n; ++i) {
        tmvector3f c = source.coordinates[i];
        const float value = coordinate(c, axis);
        // The test is exact: a vertex just off the plane gets an image of its own.
        if (joining && value == 0.0f) {
            image[i] = static_cast<int32_t>(i);
            continue;
        }
        // Subtracting from zero turns a zero coordinate into +0, where plain negation could give
        // -0.
        setcoordinate(c, axis, 0.0f - value);
        image[i] = static_cast<int32_t>(object.positions.size());
        storevertex(object, c);
    }

    // Faces: each line reversed onto the images, unless it lies on the plane.
    std::vector<int32_t> index;
    std::vector<float> uv;
    for (size_t l = 0; l < nlines; ++l) {
        if (!usable[l]) continue;
        // Copied by value, so the line stays valid even if storing a face grows the list it came
        // from.
        const mqofaceline line = source.lines[l];
        const int32_t k = line.k;
        bool onplane = true;
        for (int32_t j = 0; j < k && onplane; ++j)
            onplane = coordinate(source.coordinates[source.indices[line.first + j]], axis) == 0.0f;
        if (onplane) continue;
        index.resize(k);
        uv.resize(2 * static_cast<size_t>(k));
        for (int32_t j = 0; j < k; ++j) {
            // Reflection flips the winding, so corners are taken from last to first, each with its
            // own texture coordinates: for k = 3 the sources are first + 2, first + 1, first.
            const int32_t from = line.first + k - 1 - j;
            index[j] = image[source.indices[from]];
            uv[2 * j] = source.uvs[2 * from];
            uv[2 * j + 1] = source.uvs[2 * from + 1];
        }
        storefaceline(object, k, index.data(), uv.data(), line.material, line.hasmaterial);
    }
    if (!joining) return;

    // Bridges across the plane for the sides that only one line uses.
    boost::unordered_flat_map<uint64_t, int32_t> uses;
    // Uses must be counted over all usable lines before any bridge is built. A line of two corners
    // counts its only side twice and so gets no bridge.
    uses.reserve(2 * nlines);
    for (size_t l = 0; l < nlines; ++l) {
        if (!usable[l]) continue;
        const mqofaceline& line = source.lines[l];
        for (int32_t j = 0; j < line.k; ++j) {
            const int32_t a = source.indices[line.first + (j == 0 ? line.k - 1 : j - 1)];
            const int32_t b = source.indices[line.first + j];
            ++uses[sidekey(a, b)];
        }
    }
    for (size_t l = 0; l < nlines; ++l) {
        if (!usable[l]) continue;
        const mqofaceline line = source.lines[l];
        for (int32_t j = 0; j < line.k; ++j) {
            const int32_t ja = j == 0 ? line.k - 1 : j - 1;
            const int32_t a = source.indices[line.first + ja];
            const int32_t b = source.indices[line.first + j];
            if (uses[sidekey(a, b)] != 1) continue;
            if (limited && !(std::fabs(coordinate(source.coordinates[a], axis)) < limit &&
                             std::fabs(coordinate(source.coordinates[b], axis)) < limit))
                continue;
            // The side runs from b to a, against the source face, and returns over the images.
            // With a on the plane, image[a] is a, and the repeat is dropped: b, a, image[b], a
            // triangle. With both on the plane only two corners remain and nothing is stored.
            const int32_t corners[4] = {b, a, image[a], image[b]};
            const int32_t slots[4] = {j, ja, ja, j};
            int32_t bridge[4];
            float bridgeuv[8];
            int32_t count = 0;
            for (int c = 0; c < 4; ++c) {
                if (corners[c] == corners[(c + 3) % 4]) continue;
                bridge[count] = corners[c];
                bridgeuv[2 * count] = source.uvs[2 * (line.first + slots[c])];
                bridgeuv[2 * count + 1] = source.uvs[2 * (line.first + slots[c]) + 1];
                ++count;
            }
            if (count >= 3) storefaceline(object, count, bridge, bridgeuv, line.material, line.hasmaterial);
        }
    }
}

}  // namespace

void applymirror(mqoobject& object) {
    if (!object.mirror) return;
    // The low three bits pick the axes: 5 runs X, then Z.
    const int32_t axes = object.mirroraxis & 7;
    const bool joining = object.mirrormodenumber == 2;
    const bool limited = object.hasmirrordistance && object.mirrordistance > 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        if (axes & (1 << axis)) mirrorpass(object, axis, joining, limited, object.mirrordistance);
    object.vertexcount = static_cast<int32_t>(object.positions.size());
}
