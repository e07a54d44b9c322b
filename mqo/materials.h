// Material conversion: one parsed material line becomes a model material;
// equal materials are kept once in the scene's material list.
#pragma once

#include <cstdint>

#include "mqo/reader.h"
#include "xgl/model.h"

// Builds the model material of a material line (the specular with the power,
// a "diffuse" slot for the texture and a "normal" slot derived from a
// "_color" texture name) and returns the id of the first equal material of
// the list, or appends the new one and returns candidateid.
int32_t findoraddmaterial(const mqomaterial& material, int32_t candidateid,
                          tmxgllist<tmxglmaterial>& materials);

// Forgets the lookup index kept beside the material lists (called at the
// start of a run; the index also rebuilds itself when a list changed behind
// its back).
void findoraddmaterialreset();
