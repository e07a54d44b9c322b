// The model reader: material chunk, object header, facet, vertex and face
// chunks of the .mqo text format, line by line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tmstring.h"
#include "core/vectors.h"
#include "mesh/corner.h"
#include "platform/files.h"

// What the conversion keeps of one material line.
struct mqomaterial {
    tmstring texture;              // file name without directories; empty: none
    tmvector4f specular{0, 0, 0, 0};  // spc, spc, spc, power
};

// One parsed material line, as the run lists and converts it.
struct mqomaterialline {
    std::string nametoken;         // as read, quotes included
    float col[4] = {0, 0, 0, 0};
    float dif = 0, amb = 0, emi = 0, spc = 0, power = 0;
    int32_t shader = 0;
    bool hastexturetoken = false;
    tmstring texture;
};

struct mqoobject {
    tmstring name;
    float facet = 1.0f;                        // radians
    int32_t vertexcount = 0;                   // vertices actually stored
    std::vector<tmvector3f> positions;
    int32_t trianglecount = 0;
    std::vector<mqocorner> corners;            // 3 per triangle
    std::vector<int32_t> trianglematerials;    // one per triangle
    int32_t nomaterialfaces = 0;               // triangle and quad lines without M
    tmstring partname;
    std::vector<mqocorner> partcorners;
};

enum class mqolinekind { material, object, facet, vertex, face, objectend, other };

// The keyword tests, in their order; facet, vertex, face and the closing
// brace count only while an object is open.
mqolinekind mqoclassify(const char* line, bool objectopen);

// Reads the chunk's material lines from lines (stopping at the end of the
// file) and hands each one, parsed, to each(index within the chunk, line).
void readmaterialchunk(const char* header, filelines& lines,
                       const std::function<void(int32_t, const mqomaterialline&)>& each);
// One material line: the name token, then the groups by keyword in any order
// (col, dif, amb, emi, spc, power, shader, tex); other groups are skipped and
// a missing one leaves its fields 0 (no texture).
void readmaterialline(const char* line, mqomaterialline& out);
std::unique_ptr<mqoobject> readobjectheader(const char* line);
void readfacet(const char* line, mqoobject& object);
void readvertexchunk(const char* header, filelines& lines, float scale, mqoobject& object);
void readfacechunk(const char* header, filelines& lines, mqoobject& object);
// One face line: the vertex count, then the V, M and UV groups by keyword in
// any order. Triangles and quads are stored; a line naming a vertex outside
// the object's list is reported and stores nothing.
void readfaceline(const char* line, mqoobject& object);

// Unit normal of a triangle from the sum of the cross products at its three
// corners; (0, 0, 0) when that sum has no length.
tmvector3f facenormal(tmvector3f p0, tmvector3f p1, tmvector3f p2);
