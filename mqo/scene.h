// The scene of one conversion: the geometry list and the material list.
#pragma once

#include "xgl/model.h"

struct mqoscene {
    tmxgllist<tmxglgeometry> geometry;
    tmxgllist<tmxglmaterial> materials;
};
