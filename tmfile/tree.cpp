// Walking and editing the tree of link records.
#include "tmfile/tree.h"

#include "core/tmalloc.h"
#include "tmfile/node.h"

namespace tmfile {

void destroysubtree(tmfile_file& file, tmfilelink* node) {
    if (!node) return;
    // Unlink.
    if (node->parent) {
        tmfilelink* parent = node->parent;
        if (node->prev) node->prev->next = node->next;
        else parent->firstchild = node->next;
        if (node->next) node->next->prev = node->prev;
        else parent->lastchild = node->prev;
    } else if (file.rootlink == node) {
        file.rootlink = nullptr;
    }
    node->parent = node->next = node->prev = nullptr;

    // Items in pre-order as each node is first reached; a link record is
    // released once its children are gone.
    tmfilelink* cur = node;
    for (;;) {
        delete cur->item;
        cur->item = nullptr;
        if (cur->firstchild) {
            cur = cur->firstchild;
            continue;
        }
        for (;;) {
            tmfilelink* next = cur->next;
            tmfilelink* parent = cur->parent;
            delete cur;
            if (next) {
                cur = next;
                break;
            }
            if (!parent) return;  // that was the subtree's own record
            cur = parent;
        }
    }
}

void removedictionary(tmfile_file& file) {
    if (!file.rootlink) return;
    for (tmfilelink* c = file.rootlink->lastchild; c; c = c->prev) {
        if (c->item && c->item->type == type_dictionary) {
            destroysubtree(file, c);
            return;
        }
    }
}

void prependchild(tmfilelink* parent, tmfilelink* node) {
    node->parent = parent;
    node->prev = nullptr;
    node->next = parent->firstchild;
    if (parent->firstchild) parent->firstchild->prev = node;
    else parent->lastchild = node;
    parent->firstchild = node;
}

}  // namespace tmfile
