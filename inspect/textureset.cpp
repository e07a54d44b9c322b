/*
 * Collects the distinct texture names of a document, resolves each through a caller's lookup and
 * keeps the resulting images with their state. loadtextures drives this: names first, then lookups
 * in order on the calling thread, then image decoding in parallel. folderlookup and runlookup make
 * the lookups; forgltf and forpage wrap the finished set as the image source of an export. Those
 * wrappers and the result of runlookup hold references, so the set or summary must outlive them.
 */
#include "inspect/textureset.h"

#include <algorithm>

#include "inspect/names.h"
#include "platform/files.h"
#include "platform/findfile.h"
#include "platform/threads.h"
#include "mqo/textures.h"
#include "tmfile/node.h"
#include "tmfile/types.h"
#include "inspect/checkmodel.h"

namespace {

// The first direct child with that name id; a null parent gives null, and links without an item
// are passed over.
const tmfilelink* child(const tmfilelink* parent, uint64_t name) {
    for (const tmfilelink* c = parent ? parent->firstchild : nullptr; c; c = c->next)
        if (c->item && c->item->name == name) return c;
    return nullptr;
}

tminspect::gltfimages imagesof(const tminspect::textureset& set, bool page) {
    return [&set, page](const std::string& stored) -> std::optional<tminspect::gltfimage> {
        const tminspect::documenttexture* t = set.find(stored);
        if (!t || t->state != tminspect::texturestate::found) return std::nullopt;
        // The scaled copy is used only for the page and only where one was made. A set loaded
        // without forpage therefore gives the page its whole images.
        const tminspect::textureimage& image = page && !t->pageimage.bytes.empty() ? t->pageimage : t->image;
        return tminspect::gltfimage{image.bytes, image.mime};
    };
}

}  // namespace

const tminspect::documenttexture* tminspect::textureset::find(const std::string& stored) const {
    for (const documenttexture& t : textures)
        if (t.stored == stored) return &t;
    return nullptr;
}

int tminspect::textureset::count(texturestate state) const {
    return int(std::count_if(textures.begin(), textures.end(),
                             [state](const documenttexture& t) { return t.state == state; }));
}

tminspect::gltfimages tminspect::textureset::forgltf() const { return imagesof(*this, false); }

tminspect::gltfimages tminspect::textureset::forpage() const { return imagesof(*this, true); }

std::vector<std::string> tminspect::documenttexturenames(tmfile_file& file) {
    std::vector<std::string> names;
    const uint64_t materialname = tmfile::nameid("material"), texturename = tmfile::nameid("texture"),
                   namename = tmfile::nameid("name");
    // Only materials directly under the root count, and in them only direct texture children that
    // have a name.
    for (const tmfilelink* m = file.rootlink ? file.rootlink->firstchild : nullptr; m; m = m->next) {
        if (!m->item || m->item->name != materialname) continue;
        for (const tmfilelink* t = m->firstchild; t; t = t->next) {
            if (!t->item || t->item->name != texturename) continue;
            const tmfilelink* n = child(t, namename);
            if (!n) continue;
            const std::string stored = storedname(tmxgl::itemstring(const_cast<tmfilelink*>(n)));
            // Compared as stored bytes, so names differing in letter case stay separate. The first
            // use sets the place: a, b, a gives a, b.
            if (!stored.empty() && std::find(names.begin(), names.end(), stored) == names.end())
                names.push_back(stored);
        }
    }
    return names;
}

tminspect::textureset tminspect::loadtextures(tmfile_file& file, const texturelookup& lookup, bool forpage) {
    textureset set;
    // The files are looked up and read one after the other; the images,
    // each on its own, are decoded (and scaled) on every core.
    const std::vector<std::string> names = documenttexturenames(file);
    // Both vectors get their full size here and share the index of names. The parallel loop then
    // writes only to elements of its own index, with no lock and no reallocation.
    std::vector<texturefile> files(names.size());
    set.textures.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        documenttexture& t = set.textures[i];
        t.stored = names[i];
        t.name = decodename(std::string_view(names[i]));
        files[i] = lookup(names[i]);
        t.source = files[i].source;
        t.lettercase = files[i].lettercase;
    }
    // Past this point there is at least one name, so the pool is never asked for zero threads.
    // With 3 names and 8 jobs it gets 3.
    if (names.empty()) return set;
    tmplatform::threadpool pool(unsigned(std::min<size_t>(names.size(), tmplatform::resolvejobs(0))));
    pool.parallelfor(names.size(), [&](size_t i) {
        documenttexture& t = set.textures[i];
        texturefile& found = files[i];
        // The order of the tests matters: a file found but not read has an error and no usable
        // bytes, so it must be sorted out before decoding is tried.
        if (!found.found) {
            t.state = texturestate::missing;
        } else if (!found.error.empty()) {
            t.state = texturestate::unreadable;
            t.reason = found.error;
        } else if (!embeddableimage(found.bytes.data(), found.bytes.size(), t.name, t.image, t.reason)) {
            t.state = texturestate::unreadable;
        } else if (forpage && (t.image.width > kpagemaxside || t.image.height > kpagemaxside) &&
                   !scaleddown(t.image, kpagemaxside, t.pageimage, t.reason)) {
            // Reached when an image over the page limit, say 4096 by 1024, could not be scaled;
            // 2048 by 2048 is not over it. The whole image is dropped too, so the glTF export of
            // the same set goes without it as well.
            t.state = texturestate::unreadable;
            t.image = textureimage();
            t.pageimage = textureimage();
        } else {
            t.state = texturestate::found;
        }
        // Assigning a new vector gives the memory back, which clear() need not do; otherwise all
        // files would stay in memory until the last image is decoded.
        found.bytes = std::vector<uint8_t>();
    });
    return set;
}

// Starts with a comma because it is appended to a summary line, for example ", 3 textures found, 1
// missing, 0 unreadable".
std::string tminspect::texturesummary(const textureset& textures) {
    if (textures.textures.empty()) return std::string();
    return ", " + std::to_string(textures.count(texturestate::found)) + " textures found, " +
           std::to_string(textures.count(texturestate::missing)) + " missing, " +
           std::to_string(textures.count(texturestate::unreadable)) + " unreadable";
}

tminspect::texturelookup tminspect::folderlookup(const std::string& dir, bool read) {
    // The folder is captured by value, so the lookup may outlive the argument.
    return [dir, read](const std::string& stored) {
        texturefile f;
        const std::string name = decodename(std::string_view(stored));
        // Set before the search so that a missing name can still say where it was looked for; a
        // hit replaces it with the actual path.
        f.source = dir + "/" + name;
        // A name that would leave the folder (a drive, a share, a root) is
        // no file of it.
        tmstring found;
        if (findfileisabsolute(name) || !findfile(tmstring(dir.c_str()), name, found, &f.lettercase)) return f;
        f.found = true;
        f.source = platformpath(found);
        // found stays true when reading fails, which makes loadtextures report unreadable and not
        // missing. With read off the bytes stay empty, enough to tell found from missing.
        if (read && !filereadall(found, f.bytes)) f.error = filelastfailure().reason;
        return f;
    };
}

tminspect::texturelookup tminspect::runlookup(const mqosummary& summary) {
    return [&summary](const std::string& stored) {
        texturefile f;
        const auto t = std::find_if(summary.textures.begin(), summary.textures.end(),
                                    [&](const mqotextureentry& e) { return e.name == stored; });
        // A name the run does not list counts as missing, with an empty source.
        if (t == summary.textures.end()) return f;
        // Paths as the run names them; a source path as the model has it.
        f.source = decodename(std::string_view(t->found.empty() ? t->source : t->found));
        // An image inside an archive is shown as the path, a colon and the entry, as in "a.zip:
        // b.png".
        if (!t->archiveentry.empty()) f.source += ": " + decodename(std::string_view(t->archiveentry));
        f.lettercase = t->casefolded;
        if (t->found.empty()) return f;
        f.found = true;
        // A failed read must leave a text in error, since loadtextures takes an empty one as
        // success and would go on to decode the bytes.
        if (!mqoreadtexture(*t, f.bytes, f.error) && f.error.empty()) f.error = "the image cannot be read";
        return f;
    };
}
