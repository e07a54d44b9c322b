// The greedy triangle-strip generator. Not re-entrant: its working tables
// are process-wide.
#pragma once

#include <cstdint>

// faces: 3 * nfaces vertex ids in 0 .. nverts-1. Writes the strips to out,
// each as its length L followed by L ids; 5 * nfaces words always suffice.
void stripe(int32_t nverts, int32_t nfaces, const int32_t* faces, int32_t& nstrips,
            int32_t& nindices, int32_t* out);

// Test hook: allocation number k (1, 2, ...) of the next stripe call fails;
// 0 switches the hook off.
void stripfailallocation(int k);
