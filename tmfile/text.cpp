// The text form: one line per leaf, an opening and a closing line around the
// children of an inner node, four blanks of indentation per level.
#include "platform/files.h"
#include "tmfile/textout.h"
#include "tmfile/tree.h"
#include "tmfile/types.h"

namespace {

void putnarrow(tmfile::textout& out, const tmstring& s) {
    const char16_t* units = s.data();
    for (int i = 0; i < s.length(); ++i) out.put(units[i] < 256 ? static_cast<char>(units[i]) : '?');
}

void putindent(tmfile::textout& out, int level) {
    for (int i = 0; i < level; ++i) out.put("    ", 4);
}

// Walks the tree in pre-order without recursion; the closing lines are
// written while climbing back up.
void writetree(tmfile_file& file, tmfile::textout& out) {
    tmfilelink* root = file.rootlink;
    tmfilelink* node = root;
    int level = 0;
    while (node) {
        tmfilenode* item = node->item;
        putindent(out, level);
        out.put("<[", 2);
        putnarrow(out, tmfile::typenameof(item ? item->type : tmfile::type_generic));
        out.put("][", 2);
        putnarrow(out, tmfile::nameof(item ? item->name : tmfile::defaultnameid));
        out.put("][", 2);
        if (item) {
            out.flush();  // the item writes straight into the stream
            item->totext(file);
        }
        out.put(']');
        if (node->firstchild) {
            out.put('\n');
            node = node->firstchild;
            ++level;
            continue;
        }
        out.put(">\n", 2);
        // Climb to the next sibling, closing every finished parent.
        while (node != root && !node->next) {
            node = node->parent;
            --level;
            putindent(out, level);
            out.put(">\n", 2);
        }
        node = node == root ? nullptr : node->next;
    }
}

}  // namespace

void tmfile_file::writetext(std::FILE* out) {
    tmfile::removedictionary(*this);
    if (!out || !rootlink) return;
    std::FILE* previous = textstream;
    textstream = out;
    {
        tmfile::textout t(out);
        writetree(*this, t);
    }
    textstream = previous;
}

tmresult tmfile_file::savetext(const tmstring& path) {
    tmfile::removedictionary(*this);
    filesafestream stream;
    bool ok = filesafeopen(path, stream);
    if (ok) {
        writetext(stream.file);
        ok = filesafecommit(stream);
    }
    if (!ok) return tmfile::writefailure(path);
    return tmresult::success();
}
