// Ear clipping of a face with five or more corners.
//
// The face is a ring of k corner slots in the order the model file gives
// them; slots are never merged, even when two of them name the same point.
// The plane is the Newell normal (in double) of the slots' positions; its
// dominant axis is dropped, giving 2-D points, and its sign s orients the
// ring. Starting from the anchor (slot 1), the remaining slots are scanned
// in ring order from the anchor's successor (the anchor last); slot v with
// neighbours p and n is an ear when s * cross(p, v, n) > 0 and no other
// remaining slot whose point differs from those of p, v and n lies in the
// closed triangle. The first ear found is clipped (a clipped anchor passes
// the role to its successor); when none is found, the anchor's successor is
// clipped. The last three slots form the last triangle. A convex ring thus
// becomes the fan around slot 1.
//
// Everything is computed in double from the float positions, in a fixed
// order, so the result is the same on every machine. The work buffers are
// the caller's: nothing is allocated per face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/vectors.h"

// Largest ring the clipper takes.
constexpr size_t kpolygonmaxcorners = 1024;

// Room for one ring of up to kpolygonmaxcorners slots; the caller keeps one
// and hands it to every face.
struct polygonwork {
    int32_t order[kpolygonmaxcorners];
    double ringu[kpolygonmaxcorners];
    double ringv[kpolygonmaxcorners];
};

// Triangulates the ring of k slots (3 <= k <= kpolygonmaxcorners) whose
// positions are points[0 .. k-1]. Writes k - 2 triangles to triangles, three
// slot numbers (p, v, n) each, in the order they are clipped, and returns
// k - 2; returns 0 (and writes nothing) for any other k.
size_t earclip(int32_t* triangles, const tmvector3f* points, size_t k, polygonwork& work);
