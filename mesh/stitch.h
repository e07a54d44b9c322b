// Strip stitching: many strips joined into one.
#pragma once

#include <cstdint>

// Joins nstrips strips (each: length, ids) into one strip written to out;
// returns its length. Each strip keeps its parity, so every triangle keeps
// its winding.
int32_t stitchstrips(const int32_t* strips, int32_t nstrips, int32_t* out);
