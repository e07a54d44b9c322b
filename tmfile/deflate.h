// The compression of the sealed form's stream: one zlib stream at level 9
// (header 78 DA, raw deflate data, the Adler-32 of the whole input), made
// from fixed chunks that are compressed independently and joined in order.
//
// The input is a front of any length (its records are the last to be
// known, so it is compressed on its own: one piece, no dictionary) and the
// rest, cut into chunks of chunklength bytes from the front's end (the last
// may be shorter; an empty input is one empty chunk). Every piece gets its
// own deflate state (level 9, window bits 15, memory level 8, raw deflate);
// a chunk is primed with the dictionarylength bytes of the rest before it
// (none for the first), so that it can be compressed as soon as those and
// its own bytes are final, whatever the front holds. Every piece ends with
// a sync flush, the last with the finish flush, which sets the final-block
// bit. The bytes depend only on the input and the front's length: the same
// for every pool and thread count, and any zlib inflater reads them as one
// stream. The chunk length is part of the format writer, not of the
// machine.
//
// Chunks are compressed on the pool and handed on in order, through a ring
// of at most 16 x jobs chunk buffers (about 2 MiB a job; chunks differ much
// in how long they take, and a smaller ring leaves threads waiting behind a
// slow one): to a sink, which
// may encipher and write them while later chunks are still compressed, or
// into a destination buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tmplatform {
class threadpool;
}

namespace tmdeflate {
inline constexpr size_t chunklength = 128 * 1024;
inline constexpr size_t dictionarylength = 32 * 1024;

enum class result {
    ok,
    nomemory,   // a deflate state or a chunk buffer could not be allocated
    nospace,    // the destination is too small for the stream
    stopped,    // the sink asked to stop
};

// Takes the zlib stream piece by piece, in order: length bytes (valid only
// during the call), and how many input bytes the stream given so far
// stands for (the whole input with the last piece). Called once per chunk,
// plus once for the header and once for the trailer, one call at a time,
// on any thread of the pool. false stops the compression (result stopped).
using sink = std::function<bool(const uint8_t* bytes, size_t length, size_t consumed)>;

// The most bytes compress writes for an input of length bytes.
size_t bound(size_t length);

// Compresses length bytes of source, whose first front bytes are the front,
// into destination (capacity bytes); written: the length of the zlib stream
// (0 unless ok). pool: the threads to use; null runs every chunk on the
// calling thread.
result compress(uint8_t* destination, size_t capacity, size_t& written, const uint8_t* source, size_t length,
                tmplatform::threadpool* pool, size_t front = 0);
// The same stream handed to out as it is made.
result compress(const uint8_t* source, size_t length, tmplatform::threadpool* pool, const sink& out,
                size_t front = 0);

// One piece as raw deflate data: n bytes at source, primed with the
// primelength bytes at prime (0: none), ended with the sync flush, or with
// the finish flush when last. out: the bytes (its first length bytes);
// adler: the Adler-32 of the piece's input.
struct piece {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    unsigned long adler = 1;
};
result deflatepiece(const uint8_t* source, size_t n, const uint8_t* prime, size_t primelength, bool last, piece& out);
// The zlib stream's first two bytes and its trailer (the Adler-32 of the
// whole input, joined from those of its pieces in order).
inline constexpr uint8_t streamheader[2] = {0x78, 0xDA};
unsigned long adlerjoin(unsigned long first, unsigned long second, size_t secondlength);
void streamtrailer(unsigned long adler, uint8_t trailer[4]);
}  // namespace tmdeflate
