// The binary form: the dictionary and the stream of records.
#include <boost/unordered/unordered_flat_set.hpp>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/files.h"
#include "core/tmalloc.h"
#include "platform/threads.h"
#include "tmfile/node.h"
#include "tmfile/tree.h"
#include "tmfile/types.h"
#include "tmfile/bytes.h"

using tmfile::store64;

namespace {

// Replaces the dictionary: a new one becomes the root's first child with
// one string8 per distinct name id of the tree and then of later (the
// names of parts that follow the tree in the stream, in order), in reverse
// order of first appearance. The ids are collected right after the new
// dictionary is in place, so the root's id comes first and "dictionary"
// second.
bool rebuilddictionary(tmfile_file& file, const std::vector<uint64_t>& later = {}) {
    tmfile::removedictionary(file);
    tmfilelink* root = file.rootlink;
    tmfilenode* dictionary = new ("tmfile::dictionary") tmfilenode();
    if (!dictionary) return false;
    dictionary->type = tmfile::type_dictionary;
    dictionary->name = tmfile::nameid("dictionary");
    tmfilelink* dlink = new tmfilelink;
    dlink->item = dictionary;
    tmfile::prependchild(root, dlink);

    std::vector<uint64_t> order;
    boost::unordered_flat_set<uint64_t> seen;
    for (tmfilelink* n = root; n; n = tmfile::preordernext(n, root)) {
        if (n->item && seen.insert(n->item->name).second) order.push_back(n->item->name);
    }
    for (uint64_t name : later)
        if (seen.insert(name).second) order.push_back(name);

    std::string narrow;
    for (size_t i = order.size(); i-- > 0;) {
        tmfilenode* entry = new ("tmfile::string8") tmfilestring8();
        if (!entry) return false;
        entry->name = order[i];
        const tmstring& text = tmfile::nameof(order[i]);
        narrow.resize(size_t(text.length()));
        for (int k = 0; k < text.length(); ++k) {
            char16_t u = text[k];
            narrow[size_t(k)] = u < 256 ? static_cast<char>(u) : '?';
        }
        entry->fromtext(narrow.data(), narrow.size());
        file.appendchild(dlink, entry);
    }
    return true;
}

void writeheader(const tmfilenode& item, uint8_t* record) {
    store64(record, item.type);
    store64(record + 8, item.name);
    store64(record + 16, item.subtreesize);
    store64(record + 24, item.recordsize);
}

void writerecord(const tmfilenode& item, uint8_t* record) {
    writeheader(item, record);
    item.tobinary(record + 32);
}

// The records of top's subtree in pre-order from out on.
void writesubtree(tmfilelink* top, uint8_t* out) {
    for (tmfilelink* n = top; n; n = tmfile::preordernext(n, top)) {
        if (!n->item) continue;
        writerecord(*n->item, out);
        out += n->item->recordsize;
    }
}

// The next node of the pre-order walk below top that is not inside node's
// subtree.
tmfilelink* skipsubtree(tmfilelink* node, const tmfilelink* top) {
    while (node && node != top) {
        if (node->next) return node->next;
        node = node->parent;
    }
    return nullptr;
}

// One piece of the stream for a task: a whole subtree's records, or a slice
// of an array record's block.
struct piece {
    tmfilelink* subtree = nullptr;  // null: a slice
    const uint8_t* from = nullptr;  // a slice: its source bytes
    uint64_t at = 0;                // where the piece starts in the stream
    uint64_t length = 0;            // a slice: its bytes
};

// Splits the records below the root into pieces of at most about bound
// bytes: a subtree that fits is one piece; a larger one has its own record
// written here and its children split in turn; an array block larger than
// the bound is cut into slices. The pieces cover every byte not written here.
std::vector<piece> splitrecords(tmfilelink* root, uint8_t* out, uint64_t bound) {
    std::vector<piece> pieces;
    uint64_t at = 0;
    for (tmfilelink* n = root; n;) {
        const tmfilenode* item = n->item;
        if (!item) {
            n = tmfile::preordernext(n, root);
            continue;
        }
        if (item->subtreesize <= bound) {
            pieces.push_back({n, nullptr, at, 0});
            at += item->subtreesize;
            n = skipsubtree(n, root);
            continue;
        }
        const tmfilearray* array = dynamic_cast<const tmfilearray*>(item);
        if (array && array->payload && item->recordsize - 32 > bound) {
            // The header here, the block (what tobinary copies) in slices.
            writeheader(*item, out + at);
            const uint8_t* block = static_cast<const uint8_t*>(array->payload);
            const uint64_t size = item->recordsize - 32;
            for (uint64_t k = 0; k < size; k += bound)
                pieces.push_back({nullptr, block + k, at + 32 + k, size - k < bound ? size - k : bound});
        } else {
            writerecord(*item, out + at);
        }
        at += item->recordsize;
        n = tmfile::preordernext(n, root);
    }
    return pieces;
}

struct blockfree {
    void operator()(uint8_t* block) const { tmfree(block); }
};

// The smallest piece worth a task: below it the hand-over costs more than
// the page faults and copying it spreads.
constexpr uint64_t kminimumpiece = 512 * 1024;

}  // namespace

bool tmfile::layoutpart(tmfilelink* top, std::vector<uint8_t>& out, std::vector<uint64_t>& names) {
    if (!top || !top->item) return true;
    const uint64_t size = top->item->computesize(top);
    if (size > 0xFFFFFFFFull - out.size()) return false;
    const size_t at = out.size();
    try {
        out.resize(at + size_t(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The records in pre-order, as writesubtree writes them; an array's
    // block goes as soon as it is written, so that the subtree and its
    // records are not both whole in memory.
    boost::unordered_flat_set<uint64_t> seen(names.begin(), names.end());
    uint8_t* record = out.data() + at;
    for (tmfilelink* n = top; n; n = tmfile::preordernext(n, top)) {
        tmfilenode* item = n->item;
        if (!item) continue;
        writerecord(*item, record);
        record += item->recordsize;
        if (seen.insert(item->name).second) names.push_back(item->name);
        if (item->payloadowned && dynamic_cast<tmfilearray*>(item)) {
            tmfree(item->payload);
            item->payload = nullptr;
            item->payloadowned = false;
        }
    }
    return true;
}

bool tmfile::layoutfront(tmfile_file& file, const std::vector<uint64_t>& partnames, uint64_t partslength,
                         std::vector<uint8_t>& out) {
    out.clear();
    tmfilelink* root = file.rootlink;
    if (!root || !root->item) return false;
    if (!rebuilddictionary(file, partnames)) return false;
    const uint64_t front = root->item->computesize(root);
    root->item->subtreesize += partslength;
    if (front + partslength > 0xFFFFFFFFull) return false;
    try {
        out.resize(size_t(front));
    } catch (const std::bad_alloc&) {
        return false;
    }
    writesubtree(root, out.data());
    return true;
}

bool tmfile_file::buildsavebuffer(uint8_t*& buffer, uint32_t& length, tmplatform::threadpool* pool,
                                  uint64_t splitbound, size_t frontchildren, uint64_t* frontlength) {
    buffer = nullptr;
    length = 0;
    if (!rootlink || !rootlink->item) return false;
    if (!rebuilddictionary(*this)) return false;

    const uint64_t total = rootlink->item->computesize(rootlink);
    if (total > 0xFFFFFFFFull) return false;
    if (frontlength) {
        // The root's record, its dictionary and the children held in the front.
        uint64_t front = rootlink->item->recordsize;
        size_t held = 0;
        for (tmfilelink* c = rootlink->firstchild; c; c = c->next) {
            if (!c->item) continue;
            const bool dictionary = c == rootlink->firstchild && c->item->type == tmfile::type_dictionary;
            if (!dictionary && held++ >= frontchildren) break;
            front += c->item->subtreesize;
        }
        *frontlength = front;
    }
    // Zero fill costs nothing on fresh pages; the pages are first touched by
    // whichever thread writes their records.
    uint8_t* out = static_cast<uint8_t*>(tmalloc(static_cast<uint32_t>(total), "tmfile::savebuffer", tmfill::zero));
    if (!out) return false;
    std::unique_ptr<uint8_t, blockfree> owned(out);  // until the stream is handed over

    if (!pool || pool->jobs() < 2) {
        writesubtree(rootlink, out);
    } else {
        const uint64_t bound =
            splitbound ? splitbound : std::max<uint64_t>(total / (8 * uint64_t(pool->jobs())), kminimumpiece);
        const std::vector<piece> pieces = splitrecords(rootlink, out, bound);
        pool->parallelfor(pieces.size(), [&](size_t i) {
            const piece& p = pieces[i];
            if (p.subtree) writesubtree(p.subtree, out + p.at);
            else std::memcpy(out + p.at, p.from, size_t(p.length));
        });
    }
    buffer = owned.release();
    length = static_cast<uint32_t>(total);
    return true;
}

tmresult tmfile_file::savebinary(const tmstring& path, tmplatform::threadpool* pool) {
    uint8_t* stream = nullptr;
    uint32_t length = 0;
    if (!buildsavebuffer(stream, length, pool)) {
        return tmresult::failure(tmstatus::nomemory, "tmfile", path.narrow(),
                                 "cannot write '%s': the document cannot be laid out in memory\n", consolepath(path).c_str());
    }
    const bool ok = filewritesafe(path, stream, length);
    tmfree(stream);
    if (!ok) return tmfile::writefailure(path);
    return tmresult::success();
}
