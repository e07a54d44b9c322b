// Chunked level-9 deflate: one task per chunk, a ring of chunk buffers, the
// chunks and their Adler-32 values joined in input order.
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

size_t chunkcount(size_t length) {
    return length == 0 ? 1 : (length + tmdeflate::chunklength - 1) / tmdeflate::chunklength;
}

struct chunkresult {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    uLong adler = 1;
    tmdeflate::result status = tmdeflate::result::ok;
};

// One chunk as raw deflate data into out.
tmdeflate::result deflatechunk(const uint8_t* source, size_t length, size_t start, size_t n, chunkresult& out) {
    out.length = 0;
    out.adler = adler32(1, source + start, static_cast<uInt>(n));
    out.bytes.resize(chunkbound(n));
    z_stream z{};
    if (deflateInit2(&z, klevel, Z_DEFLATED, -kwindowbits, kmemlevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return tmdeflate::result::nomemory;
    tmdeflate::result status = tmdeflate::result::ok;
    if (start > 0) {
        const size_t d = start < tmdeflate::dictionarylength ? start : tmdeflate::dictionarylength;
        if (deflateSetDictionary(&z, source + start - d, static_cast<uInt>(d)) != Z_OK)
            status = tmdeflate::result::nomemory;
    }
    const bool last = start + n == length;
    // zlib never writes through next_in; the cast only meets its interface.
    z.next_in = const_cast<Bytef*>(source + start);
    z.avail_in = static_cast<uInt>(n);
    while (status == tmdeflate::result::ok) {
        z.next_out = out.bytes.data() + out.length;
        z.avail_out = static_cast<uInt>(out.bytes.size() - out.length);
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.length = out.bytes.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR) status = tmdeflate::result::nomemory;
        else if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
        else out.bytes.resize(out.bytes.size() * 2);  // not reached with chunkbound; kept as the safe path
    }
    deflateEnd(&z);
    return status;
}

struct stopped {
    tmdeflate::result status;
};

void store32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

size_t tmdeflate::bound(size_t length) { return 2 + 4 + chunkcount(length) * chunkbound(chunklength); }

tmdeflate::result tmdeflate::compress(const uint8_t* source, size_t length, tmplatform::threadpool* pool,
                                      const sink& out) {
    tmplatform::threadpool alone(1);
    tmplatform::threadpool& threads = pool ? *pool : alone;
    const size_t count = chunkcount(length);
    // Room for slow chunks (and a thread that falls behind on a busy machine)
    // without stopping the others.
    const size_t window = size_t(16) * threads.jobs();

    static const uint8_t header[2] = {0x78, 0xDA};
    if (!out(header, sizeof header, 0)) return result::stopped;
    uLong adler = 1;
    try {
        std::vector<chunkresult> ring(window < count ? window : count);
        progressset(progressstage::compressing, length);
        threads.orderedfor(
            count, ring.size(),
            [&](size_t i) {
                const size_t start = i * chunklength;
                const size_t n = length - start < chunklength ? length - start : chunklength;
                chunkresult& slot = ring[i % ring.size()];
                slot.status = deflatechunk(source, length, start, n, slot);
            },
            [&](size_t i) {
                const chunkresult& slot = ring[i % ring.size()];
                if (slot.status != result::ok) throw stopped{slot.status};
                const size_t n = length - i * chunklength < chunklength ? length - i * chunklength : chunklength;
                if (!out(slot.bytes.data(), slot.length, i * chunklength + n)) throw stopped{result::stopped};
                adler = adler32_combine(adler, slot.adler, static_cast<z_off_t>(n));
                progressdone(i * chunklength + n);
            });
    } catch (const stopped& s) {
        return s.status;
    } catch (const std::bad_alloc&) {
        return result::nomemory;
    }
    uint8_t trailer[4];
    store32be(trailer, static_cast<uint32_t>(adler));
    return out(trailer, sizeof trailer, length) ? result::ok : result::stopped;
}

tmdeflate::result tmdeflate::compress(uint8_t* destination, size_t capacity, size_t& written, const uint8_t* source,
                                      size_t length, tmplatform::threadpool* pool) {
    written = 0;
    size_t at = 0;
    bool full = false;
    const result r = compress(source, length, pool, [&](const uint8_t* bytes, size_t n, size_t) {
        if (capacity - at < n) {
            full = true;
            return false;
        }
        std::memcpy(destination + at, bytes, n);
        at += n;
        return true;
    });
    if (full) return result::nospace;
    if (r == result::ok) written = at;
    return r;
}
