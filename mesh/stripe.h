// The greedy triangle-strip generator. Every call keeps its tables and its
// working strip to itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"

// Settings of one call; the defaults are the converter's. Tests change them
// to reach the rare paths.
struct stripoptions {
    // Allocation number k (1, 2, ...) of the call fails; 0: none.
    int failallocation = 0;
    // The orientation check looks its face up in an index of the face
    // triples once the shortest face list of the three ids is longer.
    int32_t longlist = 64;
    // First room of the working strip, in ids (at most what the faces need).
    std::size_t workingroom = 6000000;
};

// faces: 3 * nfaces vertex ids in 0 .. nverts-1. Writes the strips to out,
// each as its length L followed by L ids; 5 * nfaces words always suffice.
// The result's report holds the "STRIPPING ERROR" lines (skipped faces, and
// the failure with its "STRIPPING ERROREXIT" line) under "strips"; after a
// failure the strips of the walks finished before it stay written and
// counted.
tmresult stripe(int32_t nverts, int32_t nfaces, const int32_t* faces, int32_t& nstrips, int32_t& nindices,
                int32_t* out, const stripoptions& options = {});
