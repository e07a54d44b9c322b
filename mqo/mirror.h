// Completing a mirrored object: the other half (or halves) made from what
// the object kept as read.
#pragma once

#include "mqo/reader.h"

// Adds the mirror images to an object that kept its mirror source: passes
// X, Y and Z in this order for the bits of mirror_axis & 7, each over the
// object's current vertices and face lines. Every vertex gets a copy with
// the pass's coordinate negated (0.0 - c), except, when the halves are
// joined (mirror 2), a vertex on the plane, which is its own image. Every
// face line gets a copy with its corners reversed, except one lying on the
// plane. A joining pass then bridges each side used by one line only
// (within mirror_dis of the plane, when that is above 0) to its image.
// Added vertices and lines are stored exactly as read ones.
void applymirror(mqoobject& object);
