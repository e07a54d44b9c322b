// Chunked level-9 deflate: one task per piece, a ring of piece buffers, the
// pieces and their Adler-32 values joined in input order.
#include "tmfile/deflate.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/progress.h"
#include "platform/threads.h"

namespace {

constexpr int klevel = 9;
constexpr int kwindowbits = 15;
constexpr int kmemlevel = 8;
// Deflate's worst case: stored blocks of at most 65535 bytes with a 5-byte
// head each, plus the empty stored block of a sync flush and slack for the
// bit buffer.
constexpr size_t kchunkslack = 64;

size_t chunkbound(size_t n) { return n + 5 * (n / 16383 + 1) + kchunkslack; }

// Where a piece of the input lies: the front (when it has bytes) is piece
// 0, then the chunks of the rest.
struct span {
    size_t start = 0;
    size_t length = 0;
    size_t prime = 0;
};

struct grid {
    size_t length = 0;
    size_t front = 0;
    size_t count() const {
        const size_t rest = length - front;
        const size_t chunks = (rest + tmdeflate::chunklength - 1) / tmdeflate::chunklength;
        const size_t pieces = (front > 0 ? 1 : 0) + chunks;
        return pieces ? pieces : 1;
    }
    span at(size_t i) const {
        if (front > 0) {
            if (i == 0) return {0, front, 0};
            --i;
        }
        const size_t offset = i * tmdeflate::chunklength;
        const size_t rest = length - front;
        const size_t n = rest - offset < tmdeflate::chunklength ? rest - offset : tmdeflate::chunklength;
        return {front + offset, n, offset < tmdeflate::dictionarylength ? offset : tmdeflate::dictionarylength};
    }
};

struct stopped {
    tmdeflate::result status;
};

struct slot {
    tmdeflate::piece piece;
    tmdeflate::result status = tmdeflate::result::ok;
};

}  // namespace

tmdeflate::result tmdeflate::deflatepiece(const uint8_t* source, size_t n, const uint8_t* prime, size_t primelength,
                                          bool last, piece& out) {
    out.length = 0;
    out.adler = adler32(1, source, static_cast<uInt>(n));
    try {
        if (out.bytes.size() < chunkbound(n)) out.bytes.resize(chunkbound(n));
    } catch (const std::bad_alloc&) {
        return result::nomemory;
    }
    z_stream z{};
    if (deflateInit2(&z, klevel, Z_DEFLATED, -kwindowbits, kmemlevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return result::nomemory;
    result status = result::ok;
    if (primelength > 0 && deflateSetDictionary(&z, prime, static_cast<uInt>(primelength)) != Z_OK)
        status = result::nomemory;
    // zlib never writes through next_in; the cast only meets its interface.
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(n);
    while (status == result::ok) {
        z.next_out = out.bytes.data() + out.length;
        z.avail_out = static_cast<uInt>(out.bytes.size() - out.length);
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.length = out.bytes.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR) status = result::nomemory;
        else if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
        else out.bytes.resize(out.bytes.size() * 2);  // not reached with chunkbound; kept as the safe path
    }
    deflateEnd(&z);
    return status;
}

unsigned long tmdeflate::adlerjoin(unsigned long first, unsigned long second, size_t secondlength) {
    return adler32_combine(first, second, static_cast<z_off_t>(secondlength));
}

void tmdeflate::streamtrailer(unsigned long adler, uint8_t p[4]) {
    p[0] = uint8_t(adler >> 24);
    p[1] = uint8_t(adler >> 16);
    p[2] = uint8_t(adler >> 8);
    p[3] = uint8_t(adler);
}

size_t tmdeflate::bound(size_t length) {
    // The front is one piece more at most, and no longer than the input.
    const size_t chunks = length / chunklength + 2;
    return 2 + 4 + chunks * chunkbound(chunklength) + chunkbound(length);
}

tmdeflate::result tmdeflate::compress(const uint8_t* source, size_t length, tmplatform::threadpool* pool,
                                      const sink& out, size_t front) {
    tmplatform::threadpool alone(1);
    tmplatform::threadpool& threads = pool ? *pool : alone;
    if (front > length) front = length;
    const grid pieces{length, front};
    const size_t count = pieces.count();
    // Room for slow chunks (and a thread that falls behind on a busy machine)
    // without stopping the others.
    const size_t window = size_t(16) * threads.jobs();

    if (!out(streamheader, sizeof streamheader, 0)) return result::stopped;
    uLong adler = 1;
    try {
        std::vector<slot> ring(window < count ? window : count);
        progressset(progressstage::compressing, length);
        threads.orderedfor(
            count, ring.size(),
            [&](size_t i) {
                const span s = pieces.at(i);
                slot& mine = ring[i % ring.size()];
                mine.status = deflatepiece(source + s.start, s.length, source + s.start - s.prime, s.prime, i + 1 == count,
                                           mine.piece);
            },
            [&](size_t i) {
                const slot& mine = ring[i % ring.size()];
                if (mine.status != result::ok) throw stopped{mine.status};
                const span s = pieces.at(i);
                if (!out(mine.piece.bytes.data(), mine.piece.length, s.start + s.length))
                    throw stopped{result::stopped};
                adler = adlerjoin(adler, mine.piece.adler, s.length);
                progresscompressed(s.length);
            });
    } catch (const stopped& s) {
        return s.status;
    } catch (const std::bad_alloc&) {
        return result::nomemory;
    }
    uint8_t trailer[4];
    streamtrailer(adler, trailer);
    return out(trailer, sizeof trailer, length) ? result::ok : result::stopped;
}

tmdeflate::result tmdeflate::compress(uint8_t* destination, size_t capacity, size_t& written, const uint8_t* source,
                                      size_t length, tmplatform::threadpool* pool, size_t front) {
    written = 0;
    size_t at = 0;
    bool full = false;
    const result r = compress(
        source, length, pool,
        [&](const uint8_t* bytes, size_t n, size_t) {
            if (capacity - at < n) {
                full = true;
                return false;
            }
            std::memcpy(destination + at, bytes, n);
            at += n;
            return true;
        },
        front);
    if (full) return result::nospace;
    if (r == result::ok) written = at;
    return r;
}
