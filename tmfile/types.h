// The list of known value types (typeidlist) with their builders, and the
// lookups by type id that the encodings and the loader use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/tmstring.h"

class tmfilenode;

namespace tmfile {

// Builds the list of known types once (later calls do nothing); true.
bool buildtypeidlist();
// The name table is shared by the whole process; nameid, nameof and
// namecount may be called from several threads at once.
// The id of a name, entered in the name table.
uint64_t nameid(const char* name);
uint64_t nameid(const tmstring& name);
// The id of a name without entering it in the name table.
uint64_t computenameid(const tmstring& name);
// Registered text of a name id, or an empty string; it stays valid (and
// unchanged) for the rest of the process.
const tmstring& nameof(uint64_t id);
// Registered type name of a type id, or "!generic!".
const tmstring& typenameof(uint64_t id);

// Makes a new default item of one type.
class bbuilder {
public:
    virtual ~bbuilder();
    // The base builder makes a plain generic item ("tmfile::tmfilenode").
    virtual tmfilenode* build() const;
};

struct typeentry {
    uint64_t id = 0;
    bbuilder* builder = nullptr;  // null for compress, uint64, dictionary, generic
    const tmstring* name = nullptr;
};

// The entry of a type id, or null when the list does not know it.
const typeentry* findtype(uint64_t id);
// The entry of a type name, or null.
const typeentry* findtype(const tmstring& name);
// Number of entries (26 once the list is built).
int typecount();

// A new default item of the given type: from its builder, or a plain item
// for the types without a value class that a tree may hold (file,
// dictionary, generic). Null for unknown types, for compress and uint64, and
// when the allocation fails.
tmfilenode* buildnode(uint64_t type);

// Number of names in the name table.
int namecount();

// SHA-1 of the bytes folded to 8 bytes, read little-endian: the name id of
// a name whose UTF-16LE bytes these are.
uint64_t foldeddigest(const void* bytes, size_t length);

}  // namespace tmfile
