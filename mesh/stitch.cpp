#include "mesh/stitch.h"

// Strips are joined by repeating the last id of one strip and the first id
// of the next, plus one more copy of that first id after a strip of odd
// length. Every strip then starts at an even position of the result, so its
// triangles keep their winding; the triangles across a join repeat an id and
// draw nothing.
int32_t stitchstrips(const int32_t* strips, int32_t nstrips, int32_t* out) {
    int32_t length = 0;
    int32_t previouslength = 0;  // length of the strip appended last, 0 before the first
    const int32_t* strip = strips;
    for (int32_t k = 0; k < nstrips; ++k) {
        const int32_t n = strip[0] > 0 ? strip[0] : 0;
        const int32_t* ids = strip + 1;
        strip = ids + n;
        if (n == 0) continue;
        if (previouslength > 0) {
            const int32_t last = out[length - 1];
            out[length++] = last;
            out[length++] = ids[0];
            if (previouslength % 2 == 1) out[length++] = ids[0];
        }
        for (int32_t i = 0; i < n; ++i) out[length++] = ids[i];
        previouslength = n;
    }
    return length;
}
