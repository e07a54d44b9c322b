// The steps of the sealed form's writer (tmfile_file::savesealed), each
// reachable on its own for benchmarks and tools. The writer streams them
// (tmfile/streamsave.h): the chunked level-9 compression of the stream
// (tmfile/deflate.h), the front last, each chunk enciphered (inner body
// key, then file key, in one pass over each block) and written behind the
// header's room in order, the digest of the stream from its first byte; the
// header is written last, over its room, and the file renamed into place.
// The bytes are the same for every thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/tmstring.h"
#include "tmfile/deflate.h"

class tmfile_file;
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
// The sealed file of a binary stream (length a multiple of 8) whose first
// front bytes are its front, written safely to path through the streamed
// save: the writer behind tmfile_file::savesealed. readall, when given, is
// called once the stream has been read for the last time, so that it may
// release the stream.
tmresult sealstream(const tmstring& path, const uint8_t* stream, uint32_t length, size_t front, const uint8_t key[8],
                    tmplatform::threadpool* pool, const std::function<void()>& readall = {});
// A failed compression, under "tmzlib" (capacity: of the destination, if any).
tmresult compressionfailure(tmdeflate::result status, uint32_t length, uint32_t capacity);
// Fills the 64-byte header (stream length, body length, header length, check
// words, digest; the rest zero) and enciphers it under the header key.
void sealheader(uint8_t* header, uint32_t streamlength, uint32_t bodylength, const uint8_t digest[20]);

// The reader of the sealed form.
// Deciphers, checks and inflates a sealed file into its binary stream.
[[nodiscard]] bool unseal(const uint8_t* data, size_t size, const tmstring& filekey, std::vector<uint8_t>& stream,
            std::string& error);
// unseal + loadbinary.
[[nodiscard]] bool loadsealed(tmfile_file& out, const uint8_t* data, size_t size, const tmstring& filekey,
                std::string& error);
}  // namespace tmfile
