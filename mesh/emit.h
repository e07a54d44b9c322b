// Strip emission: turns the triangle list of one walk of the strip generator
// into one triangle strip, kept in the process-wide working strip, and writes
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

// Empties the working strip.
void stripworkingclear();
// Converts a walk into the working strip, which must be empty.
void stripconvert(const stripwalk& walk, const stripfacetable& faces);
// Appends the working strip to the output when it holds at least two ids,
// counts it and empties it.
void stripwriteout(stripoutput& output);

// The working strip starts with room for 6,000,000 ids and grows when a walk
// needs more. Tests set a small room to exercise the growth.
void stripsetworkingcapacity(std::size_t ids);
std::size_t stripworkingcapacity();

// Test hook: the orientation check uses the triple index once the shortest
// face list is longer than n (default 64; negative restores it).
void stripsetlonglist(int32_t n);
