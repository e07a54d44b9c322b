// The pieces of the sealed form that its writers share: the header, the
// file key, the encipherment of the body, the level-9 compression and the
// digest. The whole-stream writer (tmfile/sealed.h) and the streamed save
// (tmfile/streamsave.h) are put together from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "core/tmstring.h"
#include "tmfile/deflate.h"

namespace tmplatform {
class threadpool;
}

namespace tmfile {
inline constexpr uint32_t sealedheaderlength = 64;

// SHA-1 digest of length bytes.
[[nodiscard]] bool sha1(const uint8_t* data, size_t length, uint8_t digest[20]);
// The file key's bytes (the low 8 bits of its first 8 characters); false
// when it has fewer than 8 characters.
[[nodiscard]] bool sealedkey(const tmstring& filekey, uint8_t key[8]);
// The zlib stream of length bytes of source at level 9 (tmdeflate::compress;
// front: the length of its front). destlength: in the capacity of
// destination, out the length of the stream. A failure comes back with its
// message under "tmzlib".
tmresult sealcompress(uint8_t* destination, uint32_t& destlength, const uint8_t* source, uint32_t length,
                      tmplatform::threadpool* pool, size_t front = 0);
// Enciphers the whole blocks of the body under the inner body key and then
// under the file key, both in one pass over each block; with a pool, in
// block-aligned ranges on its threads.
void sealbody(uint8_t* body, size_t length, const uint8_t filekey[8], tmplatform::threadpool* pool = nullptr);
// A failed compression, under "tmzlib" (capacity: of the destination, if any).
tmresult compressionfailure(tmdeflate::result status, uint32_t length, uint32_t capacity);
// Fills the 64-byte header (stream length, body length, header length, check
// words, digest; the rest zero) and enciphers it under the header key.
void sealheader(uint8_t* header, uint32_t streamlength, uint32_t bodylength, const uint8_t digest[20]);
}  // namespace tmfile
