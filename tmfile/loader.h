// The loader of the binary form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class tmfile_file;

namespace tmfile {
// Rebuilds a tree from a binary stream; the file keeps the stream (array
// items adopt their blocks in place). False with a message on any
// inconsistency: never reads outside the stream.
[[nodiscard]] bool loadbinary(tmfile_file& out, std::vector<uint8_t> stream, std::string& error);
}  // namespace tmfile
