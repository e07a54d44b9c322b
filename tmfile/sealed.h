// The steps of the sealed form's writer (tmfile_file::savesealed), each
// reachable on its own for benchmarks and tools. The writer runs them in this
// order: digest of the binary stream, zlib compression of the stream behind
// the header's room (tmzlib::compress, level 9), the body's encipherment, the
// header, one safe write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tmstring.h"

class tmfile_file;

namespace tmfile {
inline constexpr uint32_t sealedheaderlength = 64;

// SHA-1 digest of length bytes.
[[nodiscard]] bool sha1(const uint8_t* data, size_t length, uint8_t digest[20]);
// The file key's bytes (the low 8 bits of its first 8 characters); false
// when it has fewer than 8 characters.
[[nodiscard]] bool sealedkey(const tmstring& filekey, uint8_t key[8]);
// Enciphers the whole blocks of the body under the inner body key and then
// under the file key, both in one pass.
void sealbody(uint8_t* body, size_t length, const uint8_t filekey[8]);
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
