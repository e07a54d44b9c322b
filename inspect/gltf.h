// A checked model document as a glTF 2.0 binary (.glb), for any glTF viewer.
//
// Every geometry becomes a node under one root node that turns the scene
// -90 degrees about X (the document is Z up with the front towards -Y; glTF
// is Y up with the front towards +Z). The buffers keep the stored
// coordinates in metres. Every patch becomes one TRIANGLES primitive: its
// strip unrolled by the strip reading rule (triangle i of strip s is
// s[i], s[i+1], s[i+2], the first two swapped for odd i), triangles with a
// repeated index dropped; a patch without a strip gives its triangle list.
// Attributes: POSITION (a position with a NaN or infinite component is
// written as (0, 0, 0), and counted; so are the lines' ends), NORMAL (normalised; a zero or non-finite normal is
// replaced by the unit normal of a patch triangle using the vertex) and,
// where the layout has texture set 0, TEXCOORD_0 as stored: the document's
// (u, v) have their origin at the texture's top-left corner, as glTF's do.
//
// Sides of a geometry's faces used by exactly one face become a LINES
// primitive in the unlit red material "open edges", sides used by three or
// more faces one in the orange "non-manifold edges"; the node's extras carry
// both counts. The hinge of each geometry (axis and pivot, found from its
// forward-facing faces as the converter finds it) is a LINES primitive in
// the material "hinge axis": the axis across the part's extent and a small
// cross at the pivot.
//
// Document materials become glTF materials in a neutral grey; their id,
// specular, shader and texture slots go into the material's extras, the
// diffuse slot's file name (or slot 0's) into the base colour texture: the
// image given for that name embedded in the binary buffer (a buffer view with
// its MIME type; one image per name, shared by the materials using it), or,
// where none is given, an image URI beside the file. A sampler per material
// wraps or clamps as the slot's wrap flags say.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tmfile/file.h"

namespace tminspect {

// A geometry of the export, as the viewer page lists it.
struct gltfpart {
    std::string name;             // decoded (UTF-8)
    int64_t triangles = 0;
    int64_t openedges = 0;
    int64_t nonmanifoldedges = 0;
    bool hinge = false;
    // The document materials whose texture its faces are drawn with (by id,
    // each once, in the order of the patches).
    std::vector<int32_t> texturedmaterials;
};

// A document material: its decoded name and texture slots.
struct gltfmaterial {
    struct texture {
        std::string channel, name;   // decoded
        std::string stored;          // the name as stored (bytes)
    };
    int32_t id = 0;
    std::string name;
    std::vector<texture> textures;
    int drawn = -1;   // the slot (index into textures) the faces are drawn with, -1 for none
};

// An image to embed: PNG or JPEG bytes and their MIME type.
struct gltfimage {
    std::span<const uint8_t> bytes;
    std::string_view mime;
};
// The image of a document texture name (bytes as stored), or none. The
// bytes must stay valid until the export is made.
using gltfimages = std::function<std::optional<gltfimage>(const std::string& stored)>;

struct gltfsummary {
    int32_t nodes = 0;            // geometry nodes
    int32_t materials = 0;        // document materials
    int64_t triangles = 0;        // triangles of the TRIANGLES primitives
    int64_t openedges = 0;        // sides used by one face
    int64_t nonmanifoldedges = 0; // sides used by three or more faces
    int32_t hinges = 0;           // geometries with a hinge axis
    int64_t normalsreplaced = 0;  // zero or non-finite vertex normals replaced
    int64_t positionsreplaced = 0;  // patch vertices whose position was not finite, written as (0, 0, 0)
    std::vector<gltfpart> parts;          // every geometry node, in the document's order
    std::vector<gltfmaterial> materiallist;   // every document material, in order
};

// The glTF binary of a document tree that tmxgl::checkmodel accepted (a
// tree it rejects may give a wrong scene, never a read outside the tree).
// scenename names the root node; images, when given, are embedded. False
// with a reason when the JSON cannot be made.
bool buildgltf(tmfile_file& file, const std::string& scenename, std::vector<uint8_t>& glb, gltfsummary& summary,
               std::string& error, const gltfimages& images = {});

// buildgltf, written to path through a temporary file renamed over it.
bool savegltf(tmfile_file& file, const std::string& path, gltfsummary& summary, std::string& error,
              const gltfimages& images = {});

// "N geometry nodes, N materials, N triangles, N open edges, N non-manifold
// edges, N hinge axes, N zero normals replaced", and when there are any
// ", N non-finite positions replaced"
std::string summaryline(const gltfsummary& summary);

}  // namespace tminspect
