// The material part of the model document: one "material" subtree per
// material, with a "texture" subtree for every texture slot in use.
#include "xgl/nodes.h"
#include "xgl/writematerials.h"

using namespace tmxglnodes;

namespace {

// The file name of a texture path from its last '/' or '\' on, separator
// included; the whole path when it has neither.
tmstring texturefilename(const tmstring& path) {
    int cut = path.findlastof(tmstring("/\\"));
    if (cut < 0) return path;
    return path.right(path.length() - cut);
}

void writeslot(tmfile_file& file, tmfilelink* materialnode, const tmxglmaterial& m, int k) {
    tmfilelink* slot = addint32(file, materialnode, "texture", k);
    if (!slot) return;
    // 1 where the texture wraps (clamp flag 0), 0 where it is clamped.
    uint8_t wrap[2];
    if (!m.texturenames[k].empty()) {
        wrap[0] = m.clamp[k][0] == 0 ? 1 : 0;
        wrap[1] = m.clamp[k][1] == 0 ? 1 : 0;
        addstring(file, slot, "channel", m.channels[k]);
        addstring(file, slot, "name", m.texturenames[k]);
    } else {
        const tmtexture* t = m.textures[k]->texture;
        static const tmstring empty;
        wrap[0] = (!t || t->clampu == 0) ? 1 : 0;
        wrap[1] = (!t || t->clampv == 0) ? 1 : 0;
        addstring(file, slot, "channel", t ? t->channel : empty);
        addstring(file, slot, "name", t ? texturefilename(t->path) : empty);
    }
    adduint8s(file, slot, "wrap", 2, wrap);
    addint32(file, slot, "id", k);
}

}  // namespace

void tmxgl::writematerials(const tmxgllist<tmxglmaterial>* materials, tmfilehandle root) {
    if (!materials || !root.file) return;
    tmfile_file& file = *root.file;
    for (const auto* n = materials->head; n; n = n->next) {
        const tmxglmaterial* m = n->object;
        if (!m) continue;
        tmfilelink* node = addstring(file, root.link, "material", m->name);
        if (!node) continue;
        addint32(file, node, "id", m->id);
        addvector4f(file, node, "specular", &m->specular.x);
        addstring(file, node, "shader", m->shader);
        for (int k = 0; k < 16; ++k)
            if (m->slotinuse(k)) writeslot(file, node, *m, k);
    }
}
