// What a run found, kept beside the console text for the files written
// about it (the report, the dependency file, the page): its messages in
// console order, the materials, the parts, the textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vectors.h"

// A texture name the document holds, and what became of its image.
struct mqotextureentry {
    std::string name;        // the document's name, bytes as stored
    bool normalmap = false;  // derived from a diffuse name by the _color rule
    std::string texture;     // a normal map: the document name of its texture (bytes)
    std::string filename;    // the name decoded by the file's code page (UTF-8): the file the
                             // engine looks up, and the one --textures writes
    std::string source;      // the material's source path as read (bytes); a normal map: its texture's
    std::string found;       // the file found, as the run names paths (empty: not found); for an
                             // image inside the model's archive: the archive
    std::string archiveentry;  // the archive's entry that holds the image, when found there
    bool casefolded = false;   // some folder or file name matched without ASCII letter case
    std::string collidingsource;  // another source path whose image under this name has other
                                  // bytes (empty: none); such a name is not collected
    std::string collected;   // the file --textures wrote or found unchanged in DIR (empty: none)
    std::string state;       // what --textures did: "copied", "unchanged", "replaced", "missing",
                             // "collision", "unreadable", "unwritable"; empty without --textures
    std::string error;       // "unreadable", "unwritable": the reason
};

struct mqosummary {
    // The run.
    std::string model;       // the model file read, as the run names it
    std::string document;    // the document path
    float scale = 1.0f;
    bool saved = false;      // the document was written
    int32_t errors = 0;      // the verdict's count

    // The model's textures, in the order the document holds their names.
    std::vector<mqotextureentry> textures;

    // Objects left out by --hidden skip, by name as read.
    std::vector<std::string> hiddenskipped;
};
