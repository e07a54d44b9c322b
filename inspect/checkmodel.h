// Reading a model document back: item values, the dictionary check and the
// check of the document's own invariants (header seal, counts, index ranges,
// edge records, and every patch's strip against its triangles).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/tmstring.h"
#include "tmfile/file.h"

namespace tmxgl {

// Values of single items, taken from their binary payload (the text of a
// string8 item; empty for any other item).
int32_t itemint32(const tmfilenode& item);
uint32_t itemuint32(const tmfilenode& item);
std::vector<float> itemfloats(const tmfilenode& item, int n);   // n singles
tmstring itemstring(tmfilelink* link);
// Elements of an array item, widened to 32 bits (vecnuint8/16/32 only).
std::vector<uint32_t> itemindices(const tmfilenode& item);

// The dictionary of a loaded tree: the root's first child, one string8 per
// distinct name id of the tree in reverse order of first appearance, each
// text hashing to its id (the root's default id reads as empty). Registers
// the texts in the name table. False with a message otherwise.
bool checkdictionary(tmfile_file& file, std::string& error);

struct modelcheck {
    std::vector<std::string> lines;    // one summary line per material and geometry, then a total
    std::vector<std::string> errors;   // empty when every invariant holds
    int32_t ngeometry = 0, nopen = 0, nreferences = 0, nvirtuals = 0, nmaterials = 0;
    int64_t nfaces = 0, nstripindices = 0, nflipped = 0;
};

// Checks a document tree (the dictionary node, if present, is skipped).
modelcheck checkmodel(tmfile_file& file);

}  // namespace tmxgl
