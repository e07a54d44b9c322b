// Lookup of similar face normals for the clustering of a large position
// group: among the normals added so far, the smallest cluster number of one
// whose float dot product with a given normal is greater than cf, computed as
// the smoothing computes it, (a.x b.x + a.y b.y) + a.z b.z > cf.
//
// The answer is exact; the index only narrows down the normals that need the
// float comparison. Normals of near-unit length sit in grids over their unit
// directions, one grid per narrow band of lengths, with cells about as large
// as the chord distance that the threshold allows (widened by a bound on the
// float rounding of the dot product). Zero normals are similar to every
// finite normal exactly when cf < 0; a normal with a NaN is similar to
// nothing; normals with infinite or huge components are compared one by one.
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

    // A bound on the squared chord between the unit directions of a normal
    // of the given length and of any normal of a length in [lo, hi] whose
    // float dot product with it is greater than cf (lengths above 0, no
    // component above 2^60). The index searches the cells within it.
    static double reach2(float cf, double length, double lo, double hi);

    struct bitskey {
        uint32_t x, y, z;
        bool operator==(const bitskey& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct cellkey {
        int32_t band, x, y, z;
        bool operator==(const cellkey& o) const { return band == o.band && x == o.x && y == o.y && z == o.z; }
    };
    struct keyhash {
        std::size_t operator()(const bitskey& k) const;
        std::size_t operator()(const cellkey& k) const;
    };

private:
    // One distinct normal with the smallest cluster among its members.
    struct entry {
        tmvector3f n;
        double u[3];      // unit direction (grid normals)
        int32_t cluster;
        int32_t next;     // next entry of the same cell, -1 at the end
        int32_t cell;     // -1 outside the grids
    };
    struct cell {
        int32_t x, y, z;
        int32_t band;
        int32_t head;
        int32_t minimum;  // smallest cluster in the cell
    };
    // The grid of one band of lengths.
    struct band {
        int32_t key;
        double lo, hi;    // shortest and longest normal in it
        double size;      // cell edge
        int32_t minimum;
        std::vector<int32_t> cells;
    };

    double chord2(double length, const band& b) const { return reach2(cf_, length, b.lo, b.hi); }
    void searchcell(const cell& c, tmvector3f n, int32_t& best) const;
    int32_t bruteforce(tmvector3f n) const;
    void lower(entry& e, int32_t cluster);

    float cf_ = 0;
    std::vector<entry> entries_;
    std::vector<cell> cells_;
    std::vector<band> bands_;
    std::vector<int32_t> outliers_;  // entries with infinite or huge components
    boost::unordered_flat_map<bitskey, int32_t, keyhash> distinct_;
    boost::unordered_flat_map<cellkey, int32_t, keyhash> cellat_;
    int32_t zerominimum_ = INT32_MAX;
    int32_t gridminimum_ = INT32_MAX;
};
