// What a run found, kept beside the console text for the files written
// about it (the report, the dependency file, the page): its messages in
// console order, the materials, the parts, the textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vectors.h"
#include "xgl/polyhedra.h"  // tmedgecounts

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

// An error or a warning the run printed.
struct mqomessage {
    bool error = false;  // else a warning
    std::string text;    // the message without its "ERROR:  " or "WARNING:" and blanks, and its final line feed
};

// A material line of the model, as the listing shows it.
struct mqomaterialentry {
    std::string name;     // bytes as read, without the quotes
    std::string texture;  // the texture name as read (empty: none)
    int32_t id = -1;      // the document's material (-1: the line was refused)
    std::vector<std::string> texturenames;  // the document material's (diffuse, normal map), bytes
};

// One part (mesh) of the document, with the figures of its record.
struct mqopartentry {
    int32_t number = 0;     // the record's number ("05: (name=...)")
    std::string object;     // the object's name, bytes as read
    std::string name;       // the part's name, bytes as stored
    int32_t material = -1;  // the document's material id
    int32_t triangles = 0;  // t=
    int32_t vertices = 0;   // the welded vertices (the second figure of v=)
    bool open = false;      // the surface is open
    tmedgecounts edges;     // the closedness check's counts
    bool hinge = false;     // axis and pivot were found
    tmvector3f axis = {0, 0, 0};
    tmvector3f pivot = {0, 0, 0};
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

    // Objects left out by --hidden skip, by name as read (bytes), in the
    // file's order: the hidden objects that stored faces (one without faces
    // has nothing to leave out; the warning counts the same objects).
    std::vector<std::string> hiddenskipped;

    // For the report: whether the run got as far as the verdict (errors
    // then holds its count); kept only for a report (convertoptions::report):
    // every error and warning in console order, the material lines, the
    // parts in the document's order.
    bool verdict = false;
    std::vector<mqomessage> messages;
    std::vector<mqomaterialentry> materials;
    std::vector<mqopartentry> parts;
};
