// The zlib wrapper of the sealed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace tmzlib {
// The zlib version the program was built with.
const char* version();

// The stream compress2 makes at the given level (the reference the chunked
// compressor is measured against). destlength: in the capacity of
// destination, out the length of the zlib stream. A failure (no memory, the
// destination too small, a bad level) comes back with its message under
// "tmzlib".
tmresult compress(uint8_t* destination, uint32_t& destlength, const uint8_t* source, uint32_t sourcelength,
                  int level);

// Inflates one zlib stream from source into destination, which must take
// it exactly: true when the stream ends after exactly capacity bytes of
// output. consumed: the bytes of source the stream occupied.
[[nodiscard]] bool inflateexact(uint8_t* destination, size_t capacity, const uint8_t* source, size_t sourcelength,
                  size_t& consumed, std::string& error);
}  // namespace tmzlib
