// Object conversion: smoothed corner normals, then one mesh per material.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/corner.h"
#include "mqo/reader.h"
#include "mqo/scene.h"
#include "mqo/summary.h"

// Sorts the triangles of material numbers 0 .. nmaterials-1 in the object's
// corners by material number, their order kept within each material, and
// drops the others; first gets nmaterials + 1 offsets in triangles (material
// m is triangles first[m] .. first[m+1]-1 of the corners).
void splitbymaterial(mqoobject& object, int32_t nmaterials, std::vector<int32_t>& first);

// The number of positions with a component that is NaN or infinite.
int32_t countnonfinite(const std::vector<tmvector3f>& positions);

// The number of meshes finishobject makes of the object: its material
// numbers 0 .. nmateriallines-1 that have triangles (none without corners).
int32_t countparts(const mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                   const mqomaterial* materialrecords);

// Smooths the object, then turns the triangles of every material number
// 0 .. nmateriallines-1 into one mesh of the scene (materialmap gives the
// model material id, materialrecords its record, found by id) and prints the
// part records. The object's triangle materials and positions are released
// once split, its corners once the last part has read them. Returns the number of parts whose surface is open.
int32_t finishobject(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                     const mqomaterial* materialrecords, mqoscene& scene);
// The same with the meshes appended to geometry, the part records numbered
// from firstnumber on (the count of meshes made before this object's); with
// parts, the figures of every part record are appended to it as well.
int32_t finishobject(mqoobject& object, int32_t nmateriallines, const int32_t* materialmap,
                     const mqomaterial* materialrecords, tmxgllist<tmxglgeometry>& geometry,
                     int32_t firstnumber, std::vector<mqopartentry>* parts = nullptr);
