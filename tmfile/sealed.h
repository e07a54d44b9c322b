// The steps of the sealed form's writer (tmfile_file::savesealed), each
// reachable on its own for benchmarks and tools. The writer runs them in this
// order: zlib compression of the stream behind the header's room
// (sealcompress: chunked level 9, tmfile/deflate.h), the body's encipherment
// with the digest of the binary stream as one more task beside it, the
// header, one safe write. A pool spreads the compression and the
// encipherment over its threads; the bytes are the same without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tmstring.h"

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
// The zlib stream of length bytes of source at level 9 (tmdeflate::compress).
// destlength: in the capacity of destination, out the length of the stream.
// Failures are logged as errors under "tmzlib" and return false.
[[nodiscard]] bool sealcompress(uint8_t* destination, uint32_t& destlength, const uint8_t* source, uint32_t length,
                                tmplatform::threadpool* pool);
// Enciphers the whole blocks of the body under the inner body key and then
// under the file key, both in one pass over each block; with a pool, in
// block-aligned ranges on its threads.
void sealbody(uint8_t* body, size_t length, const uint8_t filekey[8], tmplatform::threadpool* pool = nullptr);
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
