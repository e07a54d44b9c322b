// Corner normals smoothed over the faces that meet at each position.
#pragma once

#include <cstdint>

#include "mesh/corner.h"

// Replaces the corners' face normals by normals averaged over the faces that
// meet at each position within the facet angle (radians), weighted by the
// corner angles.
void smoothnormals(mqocorner* corners, int32_t ncorners, float facet);
