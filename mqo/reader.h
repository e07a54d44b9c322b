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
#include "mqo/codepage.h"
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
    std::string source;            // the texture's path as read (quotes dropped), before the cut
};

// What a mirrored object becomes: the modelled half as stored, or the whole.
enum class mirrormode { keep, apply };

// Objects the modeller hid (visible 0): converted as every other, or left out.
enum class hiddenmode { keep, skip };

// One stored face line as read (or as a mirror pass adds it): its corners
// are indices[first .. first+k-1] and uvs[2*first .. 2*(first+k)-1] of the
// object's kept lines.
struct mqofaceline {
    int32_t first = 0;
    int32_t k = 0;
    int32_t material = -1;
    bool hasmaterial = false;
};

// The lines and coordinates a mirrored object keeps until it closes, so
// that its other half can be made from them.
struct mqomirrorsource {
    std::vector<tmvector3f> coordinates;   // each vertex as read, before scale and axes
    std::vector<mqofaceline> lines;
    std::vector<int32_t> indices;
    std::vector<float> uvs;
};

struct mqofacework;

struct mqoobject {
    mqoobject();
    ~mqoobject();
    mqoobject(mqoobject&&) noexcept;
    mqoobject& operator=(mqoobject&&) noexcept;

    tmstring name;
    float facet = 1.0f;                        // radians
    int32_t vertexcount = 0;                   // vertices actually stored
    std::vector<tmvector3f> positions;
    int32_t trianglecount = 0;
    std::vector<mqocorner> corners;            // 3 per triangle
    std::vector<int32_t> trianglematerials;    // one per triangle
    int32_t nomaterialfaces = 0;               // triangle and quad lines without M
    tmstring partname;

    // The mirror lines: marked by a mirror line with a number other than 0
    // (the last such number is the mode), the mirror_axis number (1 when
    // absent) and the mirror_dis number (no limit when absent).
    bool mirrored = false;
    int32_t mirrormodenumber = 0;
    int32_t mirroraxis = 1;
    float mirrordistance = 0.0f;
    bool hasmirrordistance = false;
    bool mirrorapplied = false;                // the other half has been added
    float scale = 1.0f;                        // of the run, for vertices added later
    // The last visible line with a number held 0 (the modeller hid it).
    bool hidden = false;
    // Set while the object keeps what a mirror needs (mirrored objects of a
    // run that applies mirrors); null otherwise.
    std::unique_ptr<mqomirrorsource> mirror;
    // Work space for faces of five or more corners, made on the first one.
    std::unique_ptr<mqofacework> facework;
};

enum class mqolinekind {
    material, object, codepage, facet, vertex, face, bvertex, mirror, mirroraxis, mirrordistance, visible, objectend,
    other
};

// The keyword tests, in their order: Material and Object at the start of
// the line; outside every object, a first token CodePage; then, only while
// an object is open, facet, vertex and face
// anywhere in the line, a first token BVertex, mirror, mirror_axis,
// mirror_dis or visible, and the closing brace in the first column.
mqolinekind mqoclassify(const char* line, bool objectopen);

// The code page a CodePage line names (its second token), and its number
// (mqocodepagenumber).
mqocodepage readcodepage(const char* line);
uint32_t readcodepagenumber(const char* line);
// Reads the chunk's material lines from lines (stopping at the end of the
// file) and hands each one, parsed, to each(index within the chunk, line).
// page is the file's code page at the chunk.
void readmaterialchunk(const char* header, filelines& lines,
                       const std::function<void(int32_t, const mqomaterialline&)>& each, mqocodepage page);
// One material line: the name token, then the groups by keyword in any order
// (col, dif, amb, emi, spc, power, shader, tex); other groups are skipped and
// a missing one leaves its fields 0 (no texture). The texture keeps what
// follows its last folder separator that begins a character of page.
void readmaterialline(const char* line, mqomaterialline& out, mqocodepage page = mqocodepage::cp932);
std::unique_ptr<mqoobject> readobjectheader(const char* line);
void readfacet(const char* line, mqoobject& object);
void readvertexchunk(const char* header, filelines& lines, float scale, mqoobject& object);
// A binary vertex chunk: the BVertex line, its Vector line, then the raw
// little-endian float triples read from the file itself. When the line
// after the BVertex line is not a Vector line, that line has not been
// handled: it is returned for the caller to dispatch (null otherwise).
const char* readbvertexchunk(const char* header, filelines& lines, float scale, mqoobject& object);
void readfacechunk(const char* header, filelines& lines, mqoobject& object);
// One face line: the vertex count, then the V, M and UV groups by keyword in
// any order. Triangles and quads are stored by their fixed corner orders,
// five to 1024 corners by ear clipping; a line naming a vertex outside the
// object's list, or of more than 1024 corners, is reported and stores
// nothing.
void readfaceline(const char* line, mqoobject& object);
// Stores a face line of k >= 3 corners whose indices are valid, as a read
// line is stored (kept too while the object keeps its mirror source).
void storefaceline(mqoobject& object, int32_t k, const int32_t* indices, const float* uvs, int32_t material,
                   bool hasmaterial);
// The mirror, mirror_axis and mirror_dis lines.
void readmirror(const char* line, mqoobject& object);
void readmirroraxis(const char* line, mqoobject& object);
void readmirrordistance(const char* line, mqoobject& object);
// The visible line: its number read as %d; 0 hides the object, any other
// shows it, a line without a number leaves it as it was.
void readvisible(const char* line, mqoobject& object);
// Appends a vertex given as read (before scale and axes).
void storevertex(mqoobject& object, tmvector3f coordinates);

// Unit normal of a triangle from the sum of the cross products at its three
// corners; (0, 0, 0) when that sum has no length.
tmvector3f facenormal(tmvector3f p0, tmvector3f p1, tmvector3f p2);
