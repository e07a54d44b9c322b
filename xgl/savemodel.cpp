// The model document: header nodes (version, copyright owner, watermark,
// CRC-32 seal), then materials and geometry, then the requested saves.
#include <zlib.h>

#include <vector>

#include "tmsettings.h"
#include "xgl/nodes.h"
#include "xgl/savemodel.h"
#include "xgl/writegeometry.h"
#include "xgl/writematerials.h"

using namespace tmxglnodes;

namespace {

// Written by buildmodel as the "version" node, the first one under the root; documentcrc does not
// take it in.
constexpr int32_t documentversion = 1002;

// Appends v least significant byte first by shifting, so the bytes, and the CRC over them, do not
// depend on the host's byte order: 0x01020304 goes in as 04 03 02 01.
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
    // Exact size of what follows: two bytes per code unit, 64 four-byte words and two four-byte
    // counts, so an owner of 3 units gives 6 + 256 + 8 = 270 bytes.
    bytes.reserve(size_t(owner.length()) * 2 + 64 * 4 + 8);
    for (int i = 0; i < owner.length(); ++i) {
        bytes.push_back(uint8_t(owner[i]));
        bytes.push_back(uint8_t(owner[i] >> 8));
    }
    for (int k = 0; k < 64; ++k) putu32(bytes, values[k]);
    putu32(bytes, uint32_t(ngeometry));
    putu32(bytes, uint32_t(nmaterials));
    // With a null buffer crc32 returns its starting value, which the next call carries on from.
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
        // k % n repeats a short owner over all 64 values, and adding k sets the repeats apart.
        // Sums wrap at 16 bits.
        if (n > 0) w = uint16_t(owner[k % n] + k);
        // Each pass also flips by the mask, so the masks cancel in pairs and one remains when n is
        // odd. For owner "AB", value 0 starts as 0x41 and ends as 0x41 ^ 0x41 ^ 0x42 = 0x42.
        for (int i = 0; i < n; ++i) w = uint16_t(owner[i] ^ w ^ mask);
        values[k] = w;
    }
}

void tmxgl::buildmodel(tmfile_file& file, const tmxgllist<tmxglgeometry>& geometry,
                       const tmxglvirtuallist* virtuals, const tmxgllist<tmxglmaterial>& materials,
                       const tmstring& owner, tmplatform::threadpool* pool) {
    tmfilehandle root = file.root();

    addint32(file, root.link, "version", documentversion);
    uint32_t values[64];
    watermark(owner, values);
    addstring(file, root.link, "copyright", owner);
    adduint32s(file, root.link, "geomack", 64, values);
    // The seal uses the same owner and values as the two nodes before it, so watermark must have
    // run. The counts are the lists' own count fields, not the number of nodes written, and the
    // virtual records do not enter.
    adduint32(file, root.link, "crc", documentcrc(owner, values, geometry.count, materials.count));

    writematerials(&materials, root);
    writegeometry(geometry, virtuals, root, pool);
}

tmresult tmxgl::savemodel(const tmxgllist<tmxglgeometry>& geometry, const tmxglvirtuallist* virtuals,
                      const tmxgllist<tmxglmaterial>& materials, const documentforms& forms,
                      const tmstring& binarypath, const tmstring& textpath, const tmstring& sealedpath,
                      const tmstring& filekey, const tmstring& owner, tmplatform::threadpool* pool,
                      const std::function<void()>& built) {
    tmfile_file file;
    buildmodel(file, geometry, virtuals, materials, owner, pool);
    // Calling an empty std::function throws, hence the test. From here on only the file, the paths
    // and the key are used.
    if (built) built();

    tmresult saved;
    if (forms.binary) saved.merge(file.savebinary(binarypath, pool));
    if (forms.text) saved.merge(file.savetext(textpath));
    if (forms.sealed) saved.merge(file.savesealed(sealedpath, filekey, pool));
    file.clear();
    return saved;
}
