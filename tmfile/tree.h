// Walking and editing the tree of link records.
#pragma once

#include "tmfile/file.h"

namespace tmfile {

// The next node of the pre-order walk below top (null at the end): the
// first child, else the next sibling, else the next sibling of the nearest
// ancestor below top that has one.
inline tmfilelink* preordernext(tmfilelink* node, const tmfilelink* top) {
    if (node->firstchild) return node->firstchild;
    while (node && node != top) {
        if (node->next) return node->next;
        node = node->parent;
    }
    return nullptr;
}

// Depth of a node: the number of parent links up to the root.
inline int depthof(const tmfilelink* node) {
    int d = 0;
    for (const tmfilelink* p = node->parent; p; p = p->parent) ++d;
    return d;
}

// Removes the last child of the root whose item is a dictionary.
void removedictionary(tmfile_file& file);

// Inserts node as the first child of parent.
void prependchild(tmfilelink* parent, tmfilelink* node);

}  // namespace tmfile
