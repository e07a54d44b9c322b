// The model document: header nodes (version, copyright owner, watermark,
// CRC-32 seal), then materials and geometry, then the requested saves.
#include <zlib.h>

#include <vector>

#include "platform/files.h"
#include "tmfile/sealed.h"
#include "tmfile/tree.h"
#include "tmsettings.h"
#include "xgl/nodes.h"
#include "xgl/savemodel.h"
#include "xgl/writegeometry.h"
#include "xgl/writematerials.h"

using namespace tmxglnodes;

namespace {

constexpr int32_t documentversion = 1002;

// Appends v low byte first by shifting, so the checksummed bytes do not depend on the host's byte
// order: 0x00000102 goes in as 02 01 00 00.
void putu32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

}  // namespace

// CRC-32 over the owner (UTF-16LE), the watermark words and the two counts.
uint32_t tmxgl::documentcrc(const tmstring& owner, const uint32_t values[64], int32_t ngeometry,
                            int32_t nmaterials) {
    std::vector<uint8_t> bytes;
    // Two bytes per code unit, four per watermark word and four per count: an owner of 10 units
    // needs 20 + 256 + 8 = 284 bytes.
    bytes.reserve(size_t(owner.length()) * 2 + 64 * 4 + 8);
    for (int i = 0; i < owner.length(); ++i) {
        bytes.push_back(uint8_t(owner[i]));
        bytes.push_back(uint8_t(owner[i] >> 8));
    }
    // The order of the fields is part of the seal: swapping the words or the two counts changes
    // the CRC.
    for (int k = 0; k < 64; ++k) putu32(bytes, values[k]);
    putu32(bytes, uint32_t(ngeometry));
    putu32(bytes, uint32_t(nmaterials));
    // With a null buffer zlib returns the start value that the real call then continues from.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, bytes.data(), uInt(bytes.size()));
    return uint32_t(crc);
}

// With an empty owner no code unit mixes in: value k is k.
void tmxgl::watermark(const tmstring& owner, uint32_t values[64]) {
    const int n = owner.length();
    const uint16_t mask = TM_WATERMARK_MASK;
    for (int k = 0; k < 64; ++k) {
        uint16_t w = uint16_t(k);
        // Position k picks the starting unit, wrapping round the owner: with n = 3, k = 4 starts
        // from owner[1] + 4. The test on n also keeps k % n from dividing by zero.
        if (n > 0) w = uint16_t(owner[k % n] + k);
        // Folds in every code unit, within 16 bits. For the owner "A" (65) and k = 2, w starts as
        // 67 and ends as 65 ^ 67 ^ mask, that is 2 ^ mask.
        for (int i = 0; i < n; ++i) w = uint16_t(owner[i] ^ w ^ mask);
        values[k] = w;
    }
}

namespace {

// The header nodes and the materials under the root; the number of the
// root's children then.
size_t writefront(tmfile_file& file, int32_t ngeometry, const tmxgllist<tmxglmaterial>& materials,
                  const tmstring& owner) {
    tmfilehandle root = file.root();
    addint32(file, root.link, "version", documentversion);
    uint32_t values[64];
    tmxgl::watermark(owner, values);
    addstring(file, root.link, "copyright", owner);
    adduint32s(file, root.link, "geomack", 64, values);
    adduint32(file, root.link, "crc", tmxgl::documentcrc(owner, values, ngeometry, materials.count));
    tmxgl::writematerials(&materials, root);
    size_t n = 0;
    // Counted by walking the children, because writematerials decides how many nodes it adds; a
    // null root link gives 0.
    for (tmfilelink* c = root.link ? root.link->firstchild : nullptr; c; c = c->next) ++n;
    return n;
}

}  // namespace

size_t tmxgl::buildmodel(tmfile_file& file, const tmxgllist<tmxglgeometry>& geometry,
                         const tmxglvirtuallist* virtuals, const tmxgllist<tmxglmaterial>& materials,
                         const tmstring& owner, tmplatform::threadpool* pool) {
    // Must run before writegeometry, which adds to the same root: the count then marks where the
    // geometry records begin.
    const size_t front = writefront(file, geometry.count, materials, owner);
    writegeometry(geometry, virtuals, file.root(), pool);
    return front;
}

// Builds each mesh's subtree in a scratch tree, turns it into bytes and destroys it, so the tree
// holds one mesh at a time. The first failure ends the loop and leaves out.ok false.
void tmxgl::documentstream::layout(tmxgllist<tmxglgeometry>& geometry, part& out, bool keep) {
    out = part();
    tmfile_file scratch;
    for (auto* n = geometry.head; n && out.ok; n = n->next) {
        if (!n->object || n->object->isreference()) continue;
        writemesh(scratch, scratch.root().link, *n->object);
        ++out.meshes;
        // The subtree holds copies of the mesh's arrays.
        if (!keep) {
            delete n->object;
            // The list node outlives its object until clear(), so it must not keep a pointer to
            // freed memory.
            n->object = nullptr;
        }
        // Earlier subtrees are already destroyed, so the last child is the mesh just written; none
        // means that no node was made.
        tmfilelink* mesh = scratch.root().link ? scratch.root().link->lastchild : nullptr;
        if (!mesh) {
            out.ok = false;
            break;
        }
        out.bytes.emplace_back();
        out.ok = tmfile::layoutpart(mesh, out.bytes.back(), out.names);
        scratch.destroysubtree(mesh);
    }
    if (!keep) geometry.clear();
}

tmxgl::documentstream::documentstream(tmplatform::threadpool* pool) : m_save(pool) {}

// A failure is only remembered in m_ok here; finish reports it.
void tmxgl::documentstream::append(part& p) {
    if (!p.ok) m_ok = false;
    for (std::vector<uint8_t>& piece : p.bytes)
        if (!m_save.append(std::move(piece))) m_ok = false;
    // insert().second is true on first sight only: parts with names 5, 7 and then 7, 9 leave
    // m_names as 5, 7, 9.
    for (uint64_t name : p.names)
        if (m_seen.insert(name).second) m_names.push_back(name);
    m_meshes += p.meshes;
    p = part();
}

tmresult tmxgl::documentstream::finish(const tmxgllist<tmxglmaterial>& materials, const tmstring& owner,
                                       const tmstring& sealedpath, const tmstring& filekey) {
    uint8_t key[8];
    if (!tmfile::sealedkey(filekey, key)) {
        return tmresult::failure(tmstatus::badargument, "tmfile", sealedpath.narrow(),
                                 "the file key must have 8 characters\n");
    }
    tmfile_file file;
    // The seal covers the mesh count, so the header can only be made once the last part is
    // appended.
    writefront(file, m_meshes, materials, owner);
    std::vector<uint8_t> front;
    // m_ok is tested first, so after a failed part no front is laid out.
    if (!m_ok || !tmfile::layoutfront(file, m_names, m_save.length(), front)) {
        return tmresult::failure(tmstatus::nomemory, "tmfile", sealedpath.narrow(),
                                 "cannot write '%s': the document cannot be laid out in memory\n",
                                 consolepath(sealedpath).c_str());
    }
    file.clear();
    return m_save.finish(sealedpath, key, front.data(), front.size());
}

tmresult tmxgl::savemodel(const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
                      const tmxgllist<tmxglmaterial>& materials, const documentforms& forms,
                      const tmstring& binarypath, const tmstring& textpath, const tmstring& sealedpath,
                      const tmstring& filekey, const tmstring& owner, tmplatform::threadpool* pool,
                      const std::function<void()>& built) {
    tmfile_file file;
    const size_t front = buildmodel(file, geometry, virtuals, materials, owner, pool);
    if (built) built();

    tmresult saved;
    if (forms.binary) saved.merge(file.savebinary(binarypath, pool));
    if (forms.text) saved.merge(file.savetext(textpath));
    // front tells the sealed form how many of the root's children belong before the geometry.
    if (forms.sealed) saved.merge(file.savesealed(sealedpath, filekey, pool, front));
    file.clear();
    return saved;
}
