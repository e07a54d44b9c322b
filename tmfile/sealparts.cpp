// The pieces of the sealed form that its writers share.
#include "tmfile/sealparts.h"

#include <cstring>

#include "platform/digest.h"
#include "platform/threads.h"
#include "tmfile/blowfish.h"
#include "tmfile/bytes.h"
#include "tmfile/tmzlib.h"
#include "tmsettings.h"

namespace {

// The body is enciphered in ranges of this many bytes (whole blocks), one
// task each.
constexpr size_t kcipherrange = 256 * 1024;

}  // namespace

// A failed compression, under "tmzlib" (capacity: of the destination, if any).
tmresult tmfile::compressionfailure(tmdeflate::result r, uint32_t length, uint32_t capacity) {
    switch (r) {
        case tmdeflate::result::nomemory:
            return tmresult::failure(tmstatus::nomemory, "tmzlib", "", "not enough memory (slen=%u)\n", length);
        case tmdeflate::result::nospace:
            return tmresult::failure(tmstatus::nospace, "tmzlib", "",
                                     "not enough memory in out buffer (slen=%u) (dlen=%u)\n", length, capacity);
        // Neither value has a message of its own: both leave the switch for the badargument return
        // below, so a caller must rule out ok before calling.
        case tmdeflate::result::ok:
        case tmdeflate::result::stopped: break;
    }
    return tmresult::failure(tmstatus::badargument, "tmzlib", "", "the compression was stopped (slen=%u)\n", length);
}

bool tmfile::sha1(const uint8_t* data, size_t length, uint8_t digest[20]) {
    return platformsha1(data, length, digest);
}

bool tmfile::sealedkey(const tmstring& key, uint8_t out[8]) {
    // A shorter key is refused before out is touched; characters after the eighth have no effect.
    if (key.length() < 8) return false;
    // Only the low byte counts, so U+0141 and U+0041 both give 0x41.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(key[i] & 0xFF);
    return true;
}

void tmfile::sealbody(uint8_t* body, size_t length, const uint8_t filekey[8], tmplatform::threadpool* pool) {
    blowfishcontext inner, outer;
    blowfish_init(inner, tm_body_key, 8);
    blowfish_init(outer, filekey, 8);
    if (!pool) {
        blowfish_ecb2(body, length, inner, outer);
        return;
    }
    // Rounds down to whole 8-byte blocks; a tail of up to 7 bytes gets no range and stays as it
    // was.
    const size_t blocks = length & ~size_t(7);
    // Rounds up: 600000 bytes make 3 ranges, two of 262144 and a last one of 75712. An empty body
    // makes none.
    const size_t ranges = (blocks + kcipherrange - 1) / kcipherrange;
    // ECB chains nothing from block to block, so the ranges can run in any order, share both key
    // schedules and still give the bytes of a single pass.
    pool->parallelfor(ranges, [&](size_t i) {
        const size_t at = i * kcipherrange;
        blowfish_ecb2(body + at, blocks - at < kcipherrange ? blocks - at : kcipherrange, inner, outer);
    });
}

tmresult tmfile::sealcompress(uint8_t* destination, uint32_t& destlength, const uint8_t* source, uint32_t length,
                          tmplatform::threadpool* pool, size_t front) {
    size_t written = 0;
    const tmdeflate::result r = tmdeflate::compress(destination, destlength, written, source, length, pool, front);
    // destlength still holds the capacity here, which the message reports; it becomes the stream's
    // length only on success.
    if (r != tmdeflate::result::ok) return compressionfailure(r, length, destlength);
    destlength = static_cast<uint32_t>(written);
    return tmresult::success();
}

void tmfile::sealheader(uint8_t* h, uint32_t streamlength, uint32_t bodylength, const uint8_t digest[20]) {
    // Clears bytes 20 to 31 and 52 to 63, which no field below fills, so that equal inputs give
    // equal headers.
    std::memset(h, 0, tmfile::sealedheaderlength);
    tmfile::store32(h + 0, streamlength);
    tmfile::store32(h + 4, bodylength);
    tmfile::store32(h + 8, tmfile::sealedheaderlength);
    tmfile::store32(h + 12, TM_CHECK_WORD1);
    tmfile::store32(h + 16, TM_CHECK_WORD2);
    std::memcpy(h + 32, digest, 20);
    // Must come last, since it enciphers the fields in place; the 64 bytes are exactly 8 blocks.
    blowfish_ecb(h, tmfile::sealedheaderlength, tm_header_key);
}

