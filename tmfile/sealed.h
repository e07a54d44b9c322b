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
#include "tmfile/sealparts.h"

class tmfile_file;
namespace tmplatform {
class threadpool;
}

namespace tmfile {
// The sealed file of a binary stream (length a multiple of 8) whose first
// front bytes are its front, written safely to path through the streamed
// save: the writer behind tmfile_file::savesealed. readall, when given, is
// called once the stream has been read for the last time, so that it may
// release the stream.
tmresult sealstream(const tmstring& path, const uint8_t* stream, uint32_t length, size_t front, const uint8_t key[8],
                    tmplatform::threadpool* pool, const std::function<void()>& readall = {});
// The reader of the sealed form.
// Deciphers, checks and inflates a sealed file into its binary stream.
[[nodiscard]] bool unseal(const uint8_t* data, size_t size, const tmstring& filekey, std::vector<uint8_t>& stream,
            std::string& error);
// unseal + loadbinary.
[[nodiscard]] bool loadsealed(tmfile_file& out, const uint8_t* data, size_t size, const tmstring& filekey,
                std::string& error);
}  // namespace tmfile
