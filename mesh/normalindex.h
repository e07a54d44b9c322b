// Lookup of similar face normals for the clustering of a large position
// group: among the normals added so far, the smallest cluster number of one
// whose float dot product with a given normal is greater than cf, computed as
// the smoothing computes it, (a.x b.x + a.y b.y) + a.z b.z > cf.
//
// The answer is exact: the index only decides which normals need the float
// comparison. Normals are kept by length in narrow bands (1/64 of an octave),
// each band an adaptive tree that splits its cells in direction (the unit
// vector) and in length. Every cell knows its smallest cluster and the
// shortest and longest normal below it; from these and a bound on the float
// rounding of the dot product follow the farthest direction a similar normal
// can have and the nearest that is surely similar. A search skips the cells
// beyond the first, takes the smallest cluster of a cell within the second at
// once, and compares one by one only in cells between the two.
//
// Zero normals are similar to every finite normal exactly when cf < 0; a
// normal with a NaN is similar to nothing; normals with infinite or huge
// components are compared one by one.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/vectors.h"

class normalindex {
public:
    // Empties the index (keeping its storage) for the threshold cf.
    void reset(float cf);
    // The smallest cluster of an added normal similar to n, or -1.
    int32_t smallestsimilar(tmvector3f n) const;
    // Adds normal n as a member of cluster.
    void add(tmvector3f n, int32_t cluster);

    // For a normal of the given length and normals of lengths in [lo, hi]
    // (above 0, no component above 2^60): reach2 bounds the squared chord
    // between the unit directions of any pair whose float dot product is
    // greater than cf; a pair closer than sure2 (squared chord) always has
    // one. Either may be negative.
    static double reach2(float cf, double length, double lo, double hi);
    static double sure2(float cf, double length, double lo, double hi);

    struct bitskey {
        uint32_t x, y, z;
        bool operator==(const bitskey& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct bitshash {
        std::size_t operator()(const bitskey& k) const;
    };

private:
    // One distinct normal with the smallest cluster among its members.
    struct entry {
        tmvector3f n;
        double u[4];      // unit direction and log2 of the length (tree normals)
        double length;
        int32_t cluster;
        int32_t next;     // next entry of the same leaf
        int32_t leaf;     // -1 outside the trees
    };
    // A cell of a band's tree; a leaf holds entries, any other cell children.
    struct node {
        double lo, hi;    // shortest and longest normal below
        int32_t minimum;  // smallest cluster below
        int32_t parent;
        int32_t child;    // first child, -1 for a leaf
        int32_t sibling;
        int32_t head;     // a leaf's entries
        int32_t count;
        int32_t part;     // which of the parent's 16 parts
    };
    // Lower corner and edges of a cell: direction, then log2 length.
    struct cell {
        double corner[4];
        double size, lsize;
    };
    struct band {
        int32_t key;
        int32_t root;
    };

    cell bandcell(int32_t key) const;
    static cell childcell(const cell& c, int32_t part);
    static int32_t partof(const double* u, const cell& c);
    int32_t childof(int32_t parent, int32_t part);
    void split(int32_t at, const cell& c, int depth);
    void link(int32_t at, int32_t e);
    void search(int32_t at, const cell& c, tmvector3f n, const double* u, double length, int32_t& best) const;
    int32_t compareall(tmvector3f n, const std::vector<int32_t>& which, int32_t best) const;
    void lower(int32_t e, int32_t cluster);

    float cf_ = 0;
    std::vector<entry> entries_;
    std::vector<node> nodes_;
    std::vector<band> bands_;
    std::vector<int32_t> outliers_;  // entries with infinite or huge components
    boost::unordered_flat_map<bitskey, int32_t, bitshash> distinct_;
    int32_t zerominimum_ = INT32_MAX;
    int32_t treeminimum_ = INT32_MAX;
};
