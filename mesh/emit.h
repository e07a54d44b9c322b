// Strip emission: turns the triangle list of one walk of the strip generator
// into one triangle strip, kept in the caller's working strip, and writes
// finished strips into the generator's output buffer.
//
// Strip reading rule: triangle i of a strip s is (s[i], s[i+1], s[i+2]) for
// even i and (s[i+1], s[i], s[i+2]) for odd i; a triangle with a repeated id
// draws nothing.
//
// Internal to the mesh library and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/unordered/unordered_flat_map.hpp>

// The highest face number of every set of three ids: made on first need by
// the orientation check, when even the shortest face list of the three ids
// is long (many faces on few vertices), so that one check is no longer a
// scan of that list.
struct striptriples {
    struct key {
        int32_t a, b, c;  // ascending
        bool operator==(const key& o) const { return a == o.a && b == o.b && c == o.c; }
    };
    struct keyhash {
        std::size_t operator()(const key& k) const;
    };
    boost::unordered_flat_map<key, int32_t, keyhash> highest;
    bool built = false;
};

// The generator's face tables that the orientation check reads.
struct stripfacetable {
    const int32_t* corners = nullptr;     // three ids per loaded face
    const int32_t* vertexstart = nullptr; // nverts + 1 offsets into vertexfaces
    const int32_t* vertexfaces = nullptr; // faces of each vertex, last loaded first
    int32_t nfaces = 0;                   // loaded faces
    striptriples* triples = nullptr;      // the triple index, if the caller keeps one
    int32_t longlist = 64;                // the index serves once the shortest face list is longer
};

// The triangles of one walk in strip order: the nback triangles at back,
// then the nforward triangles at forward (three ids each). Consecutive
// triangles share a side; each triangle's first two ids are the side shared
// with the one before it, its last two the side shared with the one after.
struct stripwalk {
    const int32_t* back = nullptr;
    int32_t nback = 0;
    const int32_t* forward = nullptr;
    int32_t nforward = 0;
};

// Where finished strips go: each as its length followed by its ids.
struct stripoutput {
    int32_t* buffer = nullptr;
    int64_t position = 0;
    int32_t nstrips = 0;
    int32_t nindices = 0;
};

// The strip of the walk being converted: made with room for initial ids,
// allocated on first use, grown when a walk needs more.
class stripworking {
public:
    explicit stripworking(std::size_t initial) : initial_(initial < 4 ? 4 : initial) {}
    void clear() { length_ = 0; }
    void reserve(std::size_t needed);
    void append(int32_t id) { ids_[length_++] = id; }
    std::size_t length() const { return length_; }
    const int32_t* ids() const { return ids_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    std::unique_ptr<int32_t[]> ids_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::size_t initial_;
};

// Converts a walk into the working strip, which must be empty.
void stripconvert(stripworking& working, const stripwalk& walk, const stripfacetable& faces);
// Appends the working strip to the output when it holds at least two ids,
// counts it and empties it.
void stripwriteout(stripworking& working, stripoutput& output);
