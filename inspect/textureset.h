// The images behind a document's texture names, for the glTF export and the
// viewer page.
//
// Every texture name the document holds (every material's slots, in the
// document's order, each name once) is looked up by a texturelookup: the
// converter's by the model's finding rule, tgc-inspect's by name in a
// folder. What it finds is read and made embeddable (inspect/images.h: PNG
// and JPEG as they are, other formats decoded to PNG); the page gets the
// image scaled down when a side is longer than kpagemaxside. A name that
// finds nothing is missing; a file that cannot be read or decoded is
// unreadable, with the reason: neither stops the export.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inspect/gltf.h"
#include "inspect/images.h"
#include "mqo/summary.h"
#include "tmfile/file.h"

namespace tminspect {

// The longest side of an image on the page.
constexpr int kpagemaxside = 2048;

// What the lookup of one document texture name found.
struct texturefile {
    bool found = false;
    std::string source;          // where it is or was looked for, as shown (UTF-8)
    bool lettercase = false;     // found under a name equal to it only without ASCII letter case
    std::vector<uint8_t> bytes;  // found and read: the file's bytes
    std::string error;           // found but not read: why
};

// A document texture name (bytes as stored, inspect/names.h storedname) to
// what it finds.
using texturelookup = std::function<texturefile(const std::string& stored)>;

enum class texturestate { found, missing, unreadable };

struct documenttexture {
    std::string stored;          // the name as stored (bytes)
    std::string name;            // decoded (UTF-8)
    texturestate state = texturestate::missing;
    std::string source;          // as the lookup gave it
    bool lettercase = false;
    std::string reason;          // unreadable: why
    textureimage image;          // found: the whole image, as the glTF embeds it
    textureimage pageimage;      // found and scaled down for the page (empty when image fits)
};

struct textureset {
    std::vector<documenttexture> textures;

    const documenttexture* find(const std::string& stored) const;
    int count(texturestate state) const;
    // The images for the export: whole, or as the page shows them.
    gltfimages forgltf() const;
    gltfimages forpage() const;
};

// The texture names the document holds (bytes as stored), each once, in the
// order of its materials and their slots; empty names left out.
std::vector<std::string> documenttexturenames(tmfile_file& file);

// Every texture name of the document looked up, read and made embeddable;
// forpage also scales the large ones down for the page.
textureset loadtextures(tmfile_file& file, const texturelookup& lookup, bool forpage);

// ", N textures found, N missing, N unreadable", the end of the export's
// summary line when textures were looked up; empty when the document has
// none.
std::string texturesummary(const textureset& textures);

// The lookup of tgc-inspect --textures DIR: the decoded name in the folder
// dir, exact, else a name equal to it without ASCII letter case; the file
// read when read is set.
texturelookup folderlookup(const std::string& dir, bool read);

// The lookup of the converter's page: what the run found for each name by
// the model's finding rule (mqo/textures.h), read from there.
texturelookup runlookup(const mqosummary& summary);

}  // namespace tminspect
