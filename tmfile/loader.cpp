// Reading the binary form back into a tree. Every size is checked against
// the stream before it is used, so no byte outside the stream is read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/tmalloc.h"
#include "tmfile/loader.h"
#include "tmfile/node.h"
#include "tmfile/types.h"
#include "tmfile/bytes.h"

using tmfile::roundup8;
using tmfile::load64;

namespace {

// Deeper trees are refused: the size computation and the text form walk
// the tree recursively.
constexpr size_t kmaxdepth = 1000;

std::string hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%016llX", static_cast<unsigned long long>(v));
    return b;
}

std::string at(uint64_t offset) { return "record at offset " + std::to_string(offset) + ": "; }

// The record size the item's type requires, given the payload; false with
// a message when the payload does not fit the record.
bool checkrecord(const tmfilenode* item, const uint8_t* record, uint64_t recordsize, uint64_t offset,
                 std::string& error) {
    // parse has already checked that the record has at least 32 bytes and lies inside the stream.
    // This check must come before frombinary, which receives a pointer but no length.
    const uint64_t type = item->type;
    tmarraykind kind;
    if (type == tmfile::type_string8) {
        if (recordsize < 40) {
            error = at(offset) + "a string8 record is shorter than 40 bytes";
            return false;
        }
        const uint64_t n = load64(record + 32);
        // Bounding n first keeps roundup8 from wrapping: a length of 2^64 - 1 would round to 0 and
        // pass as a 40-byte record. A length of 5 rounds to 8 and needs exactly 48 bytes.
        if (n > 0x7FFFFFFFull || 40 + roundup8(n) != recordsize) {
            error = at(offset) + "the string8 length " + std::to_string(n) + " does not fit record size " +
                    std::to_string(recordsize);
            return false;
        }
        return true;
    }
    if (tmfile::arraykind(type, kind)) {
        if (recordsize < 40) {
            error = at(offset) + "an array record is shorter than 40 bytes";
            return false;
        }
        const uint64_t n = load64(record + 32);
        // The count at offset 32 is part of the array block, so the block size is added to the
        // 32-byte header, not to 40 as for a string.
        if (n > 0xFFFFFFFFull || 32 + tmarrayblocksize(n, tmarraywidth(kind)) != recordsize) {
            error = at(offset) + "the element count " + std::to_string(n) + " does not fit record size " +
                    std::to_string(recordsize);
            return false;
        }
        return true;
    }
    // Plain items and fixed-size values: the builder's record size.
    if (recordsize != item->recordsize) {
        error = at(offset) + "record size " + std::to_string(recordsize) + " where type " +
                tmfile::typenameof(type).narrow() + " has " + std::to_string(item->recordsize);
        return false;
    }
    return true;
}

// Enters the names a dictionary describes, where the text gives back the id
// (a name written with "?" for a wide character does not, and stays unknown).
void registernames(const tmfilelink* root) {
    // Only dictionaries directly under the root are read; an entry carries the id as its name and
    // the text as its value.
    for (const tmfilelink* c = root->firstchild; c; c = c->next) {
        if (!c->item || c->item->type != tmfile::type_dictionary) continue;
        for (const tmfilelink* e = c->firstchild; e; e = e->next) {
            if (!e->item || e->item->type != tmfile::type_string8) continue;
            const tmstring& text = static_cast<const tmfilestring8*>(e->item)->value;
            if (!tmfile::nameof(e->item->name).empty()) continue;
            // A text that does not hash back to the entry's id is skipped without failing the
            // load.
            if (tmfile::computenameid(text) == e->item->name) tmfile::nameid(text);
        }
    }
}

struct openrecord {
    tmfilelink* link;
    uint64_t end;
};

// Reads the records in preorder, with a stack of open ancestors in place of recursion. Take a root
// of record size 32 and subtree size 72 with one child of 40: the child starts at 32, both end at
// 72, both are popped and the loop stops. On failure the partial tree stays in out for loadbinary
// to clear.
bool parse(tmfile_file& out, std::string& error) {
    const uint8_t* s = out.loaded.data();
    const uint64_t size = out.loaded.size();
    if (size < 32) {
        error = "the stream is shorter than one record";
        return false;
    }
    std::vector<openrecord> open;
    uint64_t pos = 0;
    uint64_t end = size;
    while (true) {
        // Close the records whose descendants are complete.
        while (!open.empty() && pos == open.back().end) open.pop_back();
        // An empty stack means the start at offset 0, but the finished root at a later offset.
        if (open.empty() && pos != 0) break;
        if (!open.empty()) end = open.back().end;

        // pos never passes end, because a record fits in its subtree and a subtree in its parent,
        // so the subtraction cannot wrap.
        if (end - pos < 32) {
            error = at(pos) + "the record header runs past the end of its parent";
            return false;
        }
        const uint8_t* record = s + pos;
        const uint64_t type = load64(record);
        const uint64_t name = load64(record + 8);
        const uint64_t subtree = load64(record + 16);
        const uint64_t recordsize = load64(record + 24);
        // The minimum of 32 also guarantees that pos advances on every round.
        if (recordsize < 32 || recordsize % 8 != 0) {
            error = at(pos) + "invalid record size " + std::to_string(recordsize);
            return false;
        }
        if (subtree < recordsize || subtree % 8 != 0) {
            error = at(pos) + "subtree size " + std::to_string(subtree) + " is inconsistent with record size " +
                    std::to_string(recordsize);
            return false;
        }
        // Compared with the room left, since pos + subtree could overflow.
        if (subtree > end - pos) {
            error = at(pos) + "subtree size " + std::to_string(subtree) + " runs past the end of " +
                    (open.empty() ? std::string("the stream") : std::string("its parent"));
            return false;
        }
        if (pos == 0) {
            if (type != tmfile::type_file) {
                error = "the stream does not begin with a file record";
                return false;
            }
            if (subtree != size) {
                error = "the root's subtree size " + std::to_string(subtree) + " differs from the stream length " +
                        std::to_string(size);
                return false;
            }
        }
        // open holds the ancestors: 999 of them still allow a record at level 1000, while 1000
        // refuse the next level.
        if (open.size() >= kmaxdepth) {
            error = at(pos) + "the tree is nested deeper than " + std::to_string(kmaxdepth) + " levels";
            return false;
        }
        if (!tmfile::findtype(type)) {
            error = at(pos) + "unknown type id " + hex(type);
            return false;
        }
        tmfilenode* item = tmfile::buildnode(type);
        if (!item) {
            error = at(pos) + "type " + tmfile::typenameof(type).narrow() + " has no value class";
            return false;
        }
        if (!checkrecord(item, record, recordsize, pos, error)) {
            delete item;
            return false;
        }
        item->name = name;
        item->frombinary(record + 32);
        // Overwritten only now, because checkrecord needs the size the new item was built with.
        item->recordsize = recordsize;
        item->subtreesize = subtree;
        tmfilelink* link = out.appendchild(open.empty() ? nullptr : open.back().link, item);
        open.push_back({link, pos + subtree});
        // Steps over the record alone, not its subtree, so the next round reads its first child if
        // it has one.
        pos += recordsize;
    }
    return true;
}

}  // namespace

bool tmfile::loadbinary(tmfile_file& out, std::vector<uint8_t> stream, std::string& error) {
    error.clear();
    // Clearing comes before the move because it also empties loaded. It drops the root made by the
    // constructor too, under which the stream's file record would otherwise be appended as a
    // child.
    out.clear();
    out.loaded = std::move(stream);
    if (!parse(out, error)) {
        out.clear();
        return false;
    }
    // Runs only after a complete parse, so a rejected stream enters no names and rootlink is set.
    registernames(out.rootlink);
    return true;
}
