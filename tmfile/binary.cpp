// The binary form: the dictionary and the stream of records.
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "core/tmalloc.h"
#include "tmfile/node.h"
#include "tmfile/tree.h"

namespace {

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Replaces the dictionary: a new one becomes the root's first child with
// one string8 per distinct name id of the tree, in reverse order of first
// appearance. The ids are collected right after the new dictionary is in
// place, so the root's id comes first and "dictionary" second.
bool rebuilddictionary(tmfile_file& file) {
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

}  // namespace

bool tmfile_file::buildsavebuffer(uint8_t*& buffer, uint32_t& length) {
    buffer = nullptr;
    length = 0;
    if (!rootlink || !rootlink->item) return false;
    if (!rebuilddictionary(*this)) return false;

    const uint64_t total = rootlink->item->computesize(rootlink);
    if (total > 0xFFFFFFFFull) return false;
    uint8_t* out = static_cast<uint8_t*>(tmalloc(static_cast<uint32_t>(total), "tmfile::savebuffer", true));
    if (!out) return false;

    uint64_t at = 0;
    for (tmfilelink* n = rootlink; n; n = tmfile::preordernext(n, rootlink)) {
        const tmfilenode* item = n->item;
        if (!item) continue;
        uint8_t* record = out + at;
        store64(record, item->type);
        store64(record + 8, item->name);
        store64(record + 16, item->subtreesize);
        store64(record + 24, item->recordsize);
        item->tobinary(record + 32);
        at += item->recordsize;
    }
    buffer = out;
    length = static_cast<uint32_t>(total);
    return true;
}

bool tmfile_file::savebinary(const tmstring& path) {
    uint8_t* stream = nullptr;
    uint32_t length = 0;
    if (!buildsavebuffer(stream, length)) {
        logprint(true, "tmfile", "cannot write '%s': the document cannot be laid out in memory\n", path.narrow().c_str());
        return false;
    }
    bool ok = filewritesafe(path, stream, length);
    tmfree(stream);
    if (!ok)
        logprint(true, "tmfile", "cannot write '%s': %s\n", path.narrow().c_str(), filelastfailure().reason.c_str());
    return ok;
}
