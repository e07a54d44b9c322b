// Where a model's images are, and --textures: the images collected under
// the names the document holds.
//
// The document holds each texture's file name only; the engine looks it up
// in its own texture folder. The images behind the names are found the way
// Metasequoia finds them, on every system alike: a material's source path
// (its tex token as read) decoded by the file's code page, then, the first
// existing regular file winning,
//   1. for a .mqoz, the archive's entry of that path (without letter case,
//      separators as '/'), else the first entry of that file name;
//   2. an absolute path (a drive letter, a network share, a leading
//      separator) as it is;
//   3. a relative path below the model's folder;
//   4. the file name alone in the model's folder;
// each folder and file name on the disk matched exactly, else without ASCII
// letter case (platform/findfile.h). A normal map (the _color rule) is
// looked for by its document name where its texture was found. Two
// material lines whose paths end in one document name collide when they
// find files of different bytes: the engine gets one image for both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tmstring.h"
#include "mqo/codepage.h"
#include "mqo/summary.h"

// One material line's texture: the names the document holds for it and the
// path the model gives.
struct mqotextureclaim {
    std::string name;    // the diffuse image's document name (bytes as stored)
    std::string normal;  // the normal map's document name the _color rule derives (bytes); empty: none
    std::string source;  // the tex token as read (quotes dropped), before the cut
    mqocodepage page = mqocodepage::cp932;  // the file's code page at the line
    uint32_t codepage = 932;                // its number, by which the bytes are decoded
};

// The model whose images are looked for.
struct mqotexturemodel {
    tmstring path;         // the model file as the run names it (.mqo or .mqoz)
    bool archive = false;  // a .mqoz: its entries come first
};

// Bytes of a name in the file's code page as UTF-8, character by character
// as the code page's lead bytes make them; a character the code page does
// not map becomes U+FFFD (so does every byte of an unknown code page but
// ASCII).
std::string mqodecodename(std::string_view bytes, mqocodepage page, uint32_t codepage);

// The finding rule for every texture of a model: one entry per document
// name (diffuse names and derived normal-map names), in the order of the
// claims (the document's material order), with name, normalmap, texture,
// filename, source, found, archiveentry, casefolded and collidingsource
// set; collected and state stay empty. A claim whose name is empty has
// nothing to find and makes no entry.
std::vector<mqotextureentry> mqofindtextures(const mqotexturemodel& model, const std::vector<mqotextureclaim>& claims);

// What --textures did, for the exit status of --strict.
struct mqocollection {
    int32_t copied = 0, unchanged = 0, replaced = 0;
    int32_t missing = 0, colliding = 0, failed = 0;
    // Names the folder did not get.
    int32_t lacking() const { return missing + colliding + failed; }
};

// --textures DIR: makes the folder when missing and writes each found
// image into it under its file name (atomically, as the document: an
// interrupt leaves no temporary file), unless the folder holds the same
// bytes already; fills collected and state; prints one line per entry in
// its order and a summary line.
mqocollection mqocollecttextures(const std::string& dir, std::vector<mqotextureentry>& textures);

// The bytes of the image found for texture (its file, or its entry of the
// model's archive). False, with the reason in error, when it was not found
// or cannot be read.
bool mqoreadtexture(const mqotextureentry& texture, std::vector<uint8_t>& bytes, std::string& error);
