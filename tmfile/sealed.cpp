// The sealed form: a 64-byte header enciphered with the header key, then the
// zlib stream of the binary form, padded to a multiple of 8 and enciphered
// with the inner body key and then with the file key. The writer streams:
// compression, encipherment, digest and the file write overlap.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "core/tmalloc.h"
#include "platform/digest.h"
#include "platform/threads.h"
#include "tmfile/blowfish.h"
#include "tmfile/deflate.h"
#include "tmfile/file.h"
#include "tmfile/loader.h"
#include "tmfile/sealed.h"
#include "tmfile/streamsave.h"
#include "tmfile/tmzlib.h"
#include "tmsettings.h"
#include "tmfile/bytes.h"

using tmfile::roundup8;
using tmfile::load32;

namespace {

// Writes a document as a sealed file and turns such a file back into a tree. Saving checks the
// key, lays the document out in one buffer and hands it to a streaming writer, releasing the
// buffer once that writer is done. Loading deciphers and checks the header, then the body,
// inflates it, compares the digest and only then passes the stream to loadbinary. Each step
// depends on lengths checked by the one before it.
constexpr uint32_t kheaderlength = tmfile::sealedheaderlength;
// Deflate expands at most 1032:1; a header that promises more than this
// from its body cannot be right, and is refused before any allocation.
constexpr uint64_t kmaxratio = 1032;

// True for n of 0 as well, which the padding check needs when the zlib stream fills the body
// exactly.
bool iszero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

tmresult tmfile_file::savesealed(const tmstring& path, const tmstring& filekey, tmplatform::threadpool* pool,
                                 size_t frontchildren) {
    uint8_t key[8];
    // The key is checked first, so a bad one costs no layout of the document.
    if (!tmfile::sealedkey(filekey, key)) {
        return tmresult::failure(tmstatus::badargument, "tmfile", path.narrow(), "the file key must have 8 characters\n");
    }
    uint8_t* stream = nullptr;
    uint32_t length = 0;
    uint64_t front = 0;
    if (!buildsavebuffer(stream, length, pool, 0, frontchildren, &front)) {
        return tmresult::failure(tmstatus::nomemory, "tmfile", path.narrow(),
                                 "cannot write '%s': the document cannot be laid out in memory\n", consolepath(path).c_str());
    }
    bool released = false;
    // Passed down so that the buffer can go as soon as it has been read. The flag keeps the
    // fallback below from freeing it a second time.
    auto release = [&] {
        tmfree(stream);
        released = true;
    };
    tmresult sealed = tmfile::sealstream(path, stream, length, size_t(front), key, pool, release);
    if (!released) tmfree(stream);
    return sealed;
}

tmresult tmfile::sealstream(const tmstring& path, const uint8_t* stream, uint32_t length, size_t front,
                            const uint8_t key[8], tmplatform::threadpool* pool, const std::function<void()>& readall) {
    // Keeps length - front from wrapping around.
    if (front > length) front = length;
    tmresult saved;
    {
        tmfile::streamsave save(pool);
        // The part after front is appended first, and the first front bytes are handed over only
        // in finish. With length 100 and front 32, 68 bytes go in here and 32 follow.
        save.append(stream + front, length - front);
        saved = save.finish(path, key, stream, front);
    }
    // Runs after the block above has destroyed the writer, whether or not the save succeeded,
    // because the callback may free stream.
    if (readall) readall();
    return saved;
}

// Fills stream only after the last check; on failure it stays empty and error tells why.
bool tmfile::unseal(const uint8_t* data, size_t size, const tmstring& filekey, std::vector<uint8_t>& stream,
                    std::string& error) {
    stream.clear();
    error.clear();
    uint8_t key[8];
    if (!tmfile::sealedkey(filekey, key)) {
        error = "the file key must have 8 characters";
        return false;
    }
    if (!data || size < kheaderlength) {
        error = "the file is shorter than its 64-byte header";
        return false;
    }
    uint8_t h[kheaderlength];
    std::memcpy(h, data, kheaderlength);
    // The header uses a fixed key, so a wrong file key passes the header checks and shows up
    // later, in inflating or in the digest.
    blowfish_ecbdecipher(h, kheaderlength, tm_header_key);
    const uint32_t p = load32(h + 0);
    const uint32_t b = load32(h + 4);
    if (load32(h + 8) != kheaderlength) {
        error = "the header does not decipher to a sealed header (header length is not 64)";
        return false;
    }
    if (load32(h + 12) != TM_CHECK_WORD1 || load32(h + 16) != TM_CHECK_WORD2) {
        error = "the header's check words do not match";
        return false;
    }
    if (!iszero(h + 20, 12) || !iszero(h + 52, 12)) {
        error = "the header's reserved bytes are not zero";
        return false;
    }
    if (p < 32 || p % 8 != 0) {
        error = "the header gives an invalid stream length " + std::to_string(p);
        return false;
    }
    // Blowfish works on blocks of 8 bytes, so a body of any other length cannot be deciphered.
    if (b == 0 || b % 8 != 0) {
        error = "the header gives an invalid body length " + std::to_string(b);
        return false;
    }
    // The subtraction cannot wrap, since size was checked against the header length. Extra bytes
    // after the body are refused as well as missing ones.
    if (size - kheaderlength != b) {
        error = "the body is " + std::to_string(size - kheaderlength) + " bytes long, the header gives " +
                std::to_string(b);
        return false;
    }
    // A body of 8 bytes may promise at most 8 * 1032 = 8256 bytes. The product is taken in 64 bits
    // so that it cannot overflow.
    if (uint64_t(p) > uint64_t(b) * kmaxratio) {
        error = "the header gives a stream length the body cannot hold";
        return false;
    }

    // Deciphering works in place, so it needs a copy of the caller's constant data.
    std::vector<uint8_t> body(data + kheaderlength, data + kheaderlength + b);
    blowfishcontext outer, inner;
    blowfish_init(outer, key, 8);
    blowfish_init(inner, tm_body_key, 8);
    // The file key was applied last when writing, so its layer comes off first.
    blowfish_ecb2decipher(body.data(), body.size(), outer, inner);

    std::vector<uint8_t> out(p);
    size_t consumed = 0;
    std::string why;
    if (!tmzlib::inflateexact(out.data(), out.size(), body.data(), body.size(), consumed, why)) {
        error = why;
        return false;
    }
    // Padding to a multiple of 8 adds at most 7 bytes: a zlib stream of 13 bytes sits in a body of
    // 16 and leaves 3, which must be zero.
    if (body.size() - consumed > 7 || !iszero(body.data() + consumed, body.size() - consumed)) {
        error = "the body holds more than zero padding after its zlib stream";
        return false;
    }
    uint8_t digest[20];
    // The digest covers the inflated stream and is stored in header bytes 32 to 51.
    if (!tmfile::sha1(out.data(), out.size(), digest) || std::memcmp(digest, h + 32, 20) != 0) {
        error = "the stream's SHA-1 digest does not match the header";
        return false;
    }
    stream = std::move(out);
    return true;
}

bool tmfile::loadsealed(tmfile_file& out, const uint8_t* data, size_t size, const tmstring& filekey,
                        std::string& error) {
    std::vector<uint8_t> stream;
    if (!unseal(data, size, filekey, stream, error)) {
        // Leaves no earlier content in the tree when unsealing fails.
        out.clear();
        return false;
    }
    return loadbinary(out, std::move(stream), error);
}
