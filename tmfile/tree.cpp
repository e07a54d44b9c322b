// Walking and editing the tree of link records.
#include "tmfile/tree.h"


namespace tmfile {

void removedictionary(tmfile_file& file) {
    if (!file.rootlink) return;
    // Searches backwards from the last child, so of two dictionaries only the later one goes;
    // returning at once avoids reading c->prev after the destroy.
    for (tmfilelink* c = file.rootlink->lastchild; c; c = c->prev) {
        if (c->item && c->item->type == type_dictionary) {
            file.destroysubtree(c);
            return;
        }
    }
}

// The node must already be detached: its old parent and sibling links are overwritten, not
// repaired.
void prependchild(tmfilelink* parent, tmfilelink* node) {
    node->parent = parent;
    node->prev = nullptr;
    node->next = parent->firstchild;
    if (parent->firstchild) parent->firstchild->prev = node;
    else parent->lastchild = node;
    parent->firstchild = node;
}

}  // namespace tmfile
