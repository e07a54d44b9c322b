// The file object.
#include "tmfile/file.h"

#include <new>
#include <vector>

#include "core/tmalloc.h"
#include "platform/files.h"

namespace tmfile {

tmresult writefailure(const tmstring& path) { return writefailure(path, filelastfailure().reason); }

tmresult writefailure(const tmstring& path, const std::string& reason) {
    return tmresult::failure(tmstatus::system, "tmfile", path.narrow(), "cannot write '%s': %s\n",
                             consolepath(path).c_str(), reason.c_str());
}

}  // namespace tmfile

// ---- tmfile_file -----------------------------------------------------------

tmfile_file::tmfile_file() {
    // The tagged new gives null when memory runs out; the file then has no root, and root()
    // returns a null link.
    tmfilenode* item = new ("tmfile::tmfile_file") tmfilenode();
    if (!item) return;
    item->type = tmfile::type_file;
    appendchild(nullptr, item);
}

tmfile_file::~tmfile_file() { clear(); }

tmfilehandle tmfile_file::root() { return {rootlink, this}; }

tmfilelink* tmfile_file::appendchild(tmfilelink* parent, tmfilenode* item) {
    if (!item) return nullptr;
    tmfilelink* link = new tmfilelink;
    link->item = item;
    // In an empty tree the item becomes the root and parent is ignored.
    if (!rootlink) {
        rootlink = link;
        return link;
    }
    if (!parent) parent = rootlink;
    link->parent = parent;
    if (!parent->lastchild) {
        parent->firstchild = parent->lastchild = link;
    } else {
        parent->lastchild->next = link;
        link->prev = parent->lastchild;
        parent->lastchild = link;
    }
    return link;
}

// The items go before the loaded stream because array items point into it. Swapping with an empty
// vector frees the storage, which vector's own clear() would keep.
void tmfile_file::clear() {
    destroysubtree(rootlink);
    rootlink = nullptr;
    textstream = nullptr;
    std::vector<uint8_t>().swap(loaded);
}

void tmfile_file::destroysubtree(tmfilelink* node) {
    if (!node) return;
    // Unlink.
    if (node->parent) {
        tmfilelink* parent = node->parent;
        if (node->prev) node->prev->next = node->next;
        else parent->firstchild = node->next;
        if (node->next) node->next->prev = node->prev;
        else parent->lastchild = node->prev;
    } else if (rootlink == node) {
        rootlink = nullptr;
    }
    // With these links null, the walk below cannot stray into siblings, and a null parent marks
    // its end.
    node->parent = node->next = node->prev = nullptr;

    // Items in pre-order as each node is first reached; a link record is
    // released once its children are gone.
    tmfilelink* cur = node;
    // For A with children B and C, the items go in the order A, B, C and the link records B, C, A.
    for (;;) {
        delete cur->item;
        cur->item = nullptr;
        if (cur->firstchild) {
            cur = cur->firstchild;
            continue;
        }
        for (;;) {
            // Both links are read before their record is deleted.
            tmfilelink* next = cur->next;
            tmfilelink* parent = cur->parent;
            delete cur;
            if (next) {
                cur = next;
                break;
            }
            if (!parent) return;  // that was the subtree's own record
            // Climbing stays in the inner loop: the parent's item is already gone and its
            // firstchild now dangles, so neither may be visited again.
            cur = parent;
        }
    }
}
