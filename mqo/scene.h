// The process-wide scene: the geometry list and the material list.
#pragma once

#include "xgl/model.h"

struct mqoscene {
    tmxgllist<tmxglgeometry> geometry;
    tmxgllist<tmxglmaterial> materials;
};

// Creates the scene (empty) on first call; it lives until the process ends.
mqoscene& mqoscenecreate();
// The scene, or null before it is created.
mqoscene* mqosceneget();
// Empties the scene (for in-process harnesses that convert several models).
void mqoscenereset();
