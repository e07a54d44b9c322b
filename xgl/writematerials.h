// The material part of the model document.
#pragma once

#include "tmfile/file.h"
#include "xgl/model.h"

namespace tmxgl {
// One "material" subtree per material under root, with a "texture" subtree
// for every texture slot in use.
void writematerials(const tmxgllist<tmxglmaterial>* materials, tmfilehandle root);
}  // namespace tmxgl
