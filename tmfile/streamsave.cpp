// The sealed save fed as the stream is made: segments of the stream, one
// posted task per chunk, the writes in order under one lock.
#include "tmfile/streamsave.h"

#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/tmalloc.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/threads.h"
#include "tmfile/blowfish.h"
#include "tmfile/bytes.h"
#include "tmfile/file.h"
#include "tmfile/sealparts.h"
#include "tmsettings.h"

namespace {
constexpr size_t kchunk = tmdeflate::chunklength;
constexpr size_t kprime = tmdeflate::dictionarylength;
// How much is written between two write-ahead hints.
constexpr uint64_t kwriteahead = 1u << 20;
}  // namespace

// A piece of the stream. Its users: the chunks that read it, the save
// itself while a chunk posted later may still read it, and on one thread
// the digest; the last one releases an owned segment's bytes.
struct tmfile::streamsave::segment {
    std::vector<uint8_t> owned;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint64_t start = 0;  // in the stream after the front
    std::atomic<int> users{1};
    void release() {
        if (users.fetch_sub(1) == 1) std::vector<uint8_t>().swap(owned);
    }
};

struct tmfile::streamsave::chunk {
    uint64_t start = 0;               // in the stream after the front
    size_t length = 0;
    size_t prime = 0;                 // bytes before it that prime it
    std::vector<segment*> sources;    // the segments it reads, in order
    bool last = false;
    bool ready = false;               // compressed (under the lock)
    tmdeflate::result status = tmdeflate::result::ok;
    tmdeflate::piece piece;
    std::atomic<int> users{1};        // the write, and the digest when it reads the pieces
    void release() {
        if (users.fetch_sub(1) == 1) std::vector<uint8_t>().swap(piece.bytes);
    }
};

// The file and the encipherment, used by one writing thread at a time.
struct tmfile::streamsave::output {
    filesafestream stream;
    blowfishcontext inner, outer;
    std::vector<uint8_t> staging;
    size_t carry = 0;       // bytes at the front of staging that wait for a whole block
    uint64_t body = 0;      // body bytes written
    uint64_t sinceahead = 0;
    unsigned long adler = 1;
    ~output() {
        if (stream.file) filesafeabort(stream);
    }
};

tmfile::streamsave::streamsave(tmplatform::threadpool* pool) : m_pool(pool) {
    if (!m_pool) {
        m_alone = std::make_unique<tmplatform::threadpool>(1);
        m_pool = m_alone.get();
    }
    m_inflating = m_pool->jobs() > 1;
}

tmfile::streamsave::~streamsave() { stop(); }

void tmfile::streamsave::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_compressed.notify_all();
    m_pool->waitposted();
}

bool tmfile::streamsave::append(std::vector<uint8_t>&& bytes) {
    if (bytes.empty()) return !m_nomemory;
    auto s = std::make_unique<segment>();
    s->owned = std::move(bytes);
    s->bytes = s->owned.data();
    s->length = s->owned.size();
    return append(std::move(s));
}

bool tmfile::streamsave::append(const uint8_t* bytes, size_t n) {
    if (n == 0) return !m_nomemory;
    auto s = std::make_unique<segment>();
    s->bytes = bytes;
    s->length = n;
    return append(std::move(s));
}

bool tmfile::streamsave::append(std::unique_ptr<segment> s) {
    if (m_nomemory) return false;
    try {
        s->start = m_length;
        if (!m_inflating) s->users.fetch_add(1);  // the digest reads it
        m_length += s->length;
        m_segments.push_back(std::move(s));
        postchunks(false);
    } catch (const std::bad_alloc&) {
        m_nomemory = true;
        return false;
    }
    return true;
}

void tmfile::streamsave::postchunks(bool end) {
    // A chunk is final once a byte follows it (the last one at the end).
    while (end ? m_posted < m_length : m_length - m_posted > kchunk) {
        auto c = std::make_unique<chunk>();
        c->start = m_posted;
        c->length = size_t(m_length - m_posted < kchunk ? m_length - m_posted : kchunk);
        c->prime = size_t(m_posted < kprime ? m_posted : kprime);
        c->last = end && m_posted + c->length == m_length;
        if (m_inflating) c->users.fetch_add(1);  // the digest reads its piece
        const uint64_t from = c->start - c->prime, to = c->start + c->length;
        for (size_t i = m_held; i < m_segments.size() && m_segments[i]->start < to; ++i) {
            segment& g = *m_segments[i];
            if (g.start + g.length <= from) continue;
            g.users.fetch_add(1);
            c->sources.push_back(&g);
        }
        m_posted = to;
        // Segments wholly before what the next chunk reads are read by no
        // chunk from now on.
        const uint64_t next = m_posted < kprime ? 0 : m_posted - kprime;
        while (m_held < m_segments.size() && m_segments[m_held]->start + m_segments[m_held]->length <= next)
            m_segments[m_held++]->release();
        chunk* posted = c.get();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_chunks.push_back(std::move(c));
        }
        m_pool->post([this, posted] { compress(*posted); });
    }
    if (end)
        while (m_held < m_segments.size()) m_segments[m_held++]->release();
}

tmdeflate::result tmfile::streamsave::gathered(const chunk& c, tmdeflate::piece& out) {
    std::vector<uint8_t> input;
    try {
        input.resize(c.prime + c.length);
    } catch (const std::bad_alloc&) {
        return tmdeflate::result::nomemory;
    }
    const uint64_t from = c.start - c.prime;
    const uint64_t to = from + input.size();
    for (const segment* g : c.sources) {
        const uint64_t begin = g->start > from ? g->start : from;
        const uint64_t end = g->start + g->length < to ? g->start + g->length : to;
        std::memcpy(input.data() + (begin - from), g->bytes + (begin - g->start), size_t(end - begin));
    }
    return tmdeflate::deflatepiece(input.data() + c.prime, c.length, input.data(), c.prime, c.last, out);
}

void tmfile::streamsave::compress(chunk& c) {
    bool skip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        skip = m_stopped;
    }
    tmdeflate::result status = tmdeflate::result::stopped;
    if (!skip) {
        // The chunk and the bytes that prime it: read in place when one
        // segment holds them, else gathered in one buffer.
        // Compressed into a room of the save's, then kept at its length.
        std::unique_ptr<tmdeflate::piece> taken;
        {
            std::lock_guard<std::mutex> lock(m_roomlock);
            if (!m_rooms.empty()) {
                taken = std::move(m_rooms.back());
                m_rooms.pop_back();
            }
        }
        try {
            if (!taken) taken = std::make_unique<tmdeflate::piece>();
        } catch (const std::bad_alloc&) {
        }
        tmdeflate::piece& room = taken ? *taken : c.piece;
        if (c.sources.size() == 1) {
            const segment& g = *c.sources.front();
            const uint8_t* at = g.bytes + (c.start - g.start);
            status = tmdeflate::deflatepiece(at, c.length, at - c.prime, c.prime, c.last, room);
        } else {
            status = gathered(c, room);
        }
        if (status == tmdeflate::result::ok && taken) {
            try {
                c.piece.bytes.assign(room.bytes.begin(), room.bytes.begin() + std::ptrdiff_t(room.length));
                c.piece.length = room.length;
                c.piece.adler = room.adler;
            } catch (const std::bad_alloc&) {
                status = tmdeflate::result::nomemory;
            }
        }
        if (taken) {
            std::lock_guard<std::mutex> lock(m_roomlock);
            try {
                m_rooms.push_back(std::move(taken));
            } catch (const std::bad_alloc&) {
            }
        }
        progresscompressed(c.length);
    }
    for (segment* g : c.sources) g->release();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c.status = status;
        c.ready = true;
    }
    m_compressed.notify_all();
    deliverready();
}

bool tmfile::streamsave::digestpieces(platformsha1stream& digester) {
    // The pieces joined are one raw deflate stream; each ends on a byte with
    // a sync flush, so what it stands for is out once it is in.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> out(4 * kchunk);
    uint64_t digested = 0;
    bool ok = true;
    for (size_t k = 0; ok && k < m_chunks.size(); ++k) {
        chunk& c = *m_chunks[k];
        // Until it is compressed, this thread compresses too.
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (c.ready || m_stopped) break;
            }
            if (m_pool->helpposted()) continue;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_compressed.wait(lock, [&] { return c.ready || m_stopped; });
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!c.ready || c.status != tmdeflate::result::ok) ok = false;
        }
        if (!ok) break;
        z.next_in = c.piece.bytes.data();
        z.avail_in = static_cast<uInt>(c.piece.length);
        while (ok) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_SYNC_FLUSH);
            const size_t made = out.size() - z.avail_out;
            if (made && !digester.update(out.data(), made)) ok = false;
            digested += made;
            if (rc == Z_STREAM_END || (z.avail_in == 0 && z.avail_out > 0)) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) ok = false;
        }
        c.release();
    }
    inflateEnd(&z);
    return ok && digested == m_length;
}

bool tmfile::streamsave::write(const uint8_t* bytes, size_t n) {
    output& o = *m_out;
    if (o.staging.size() < o.carry + n + 8) o.staging.resize(o.carry + n + 8);
    std::memcpy(o.staging.data() + o.carry, bytes, n);
    const size_t total = o.carry + n;
    const size_t whole = total & ~size_t(7);
    blowfish_ecb2(o.staging.data(), whole, o.inner, o.outer);
    if (!filesafewrite(o.stream, o.staging.data(), whole)) return false;
    std::memmove(o.staging.data(), o.staging.data() + whole, total - whole);
    o.carry = total - whole;
    o.body += whole;
    o.sinceahead += whole;
    if (o.sinceahead >= kwriteahead) {
        filesafewriteahead(o.stream);
        o.sinceahead = 0;
    }
    return true;
}

void tmfile::streamsave::deliverready() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_open && !m_writing && !m_stopped && m_written < m_chunks.size() && m_chunks[m_written]->ready) {
        chunk& c = *m_chunks[m_written];
        if (c.status != tmdeflate::result::ok) {
            m_status = c.status;
            m_stopped = true;
            break;
        }
        m_writing = true;
        lock.unlock();
        const bool ok = write(c.piece.bytes.data(), c.piece.length);
        std::string reason = ok ? std::string() : filelastfailure().reason;
        m_out->adler = tmdeflate::adlerjoin(m_out->adler, c.piece.adler, c.length);
        c.release();
        if (c.last) progressmark(progressevent::compressed);
        lock.lock();
        m_writing = false;
        if (!ok) {
            m_writereason = reason.empty() ? "write error" : reason;
            m_stopped = true;
            break;
        }
        ++m_written;
    }
}

tmresult tmfile::streamsave::finish(const tmstring& path, const uint8_t key[8], const uint8_t* front,
                                    size_t frontlength) {
    const uint64_t total = uint64_t(frontlength) + m_length;
    const bool rest = m_length > 0;
    if (!m_nomemory) {
        try {
            postchunks(true);
        } catch (const std::bad_alloc&) {
            m_nomemory = true;
        }
    }
    if (m_nomemory) {
        stop();
        return compressionfailure(tmdeflate::result::nomemory, uint32_t(total), 0);
    }
    if (total % 8 != 0 || total > 0xFFFFFFFFull) {
        stop();
        return tmresult::failure(tmstatus::badargument, "tmfile", path.narrow(),
                                 "cannot write '%s': the stream is not a whole number of blocks\n",
                                 consolepath(path).c_str());
    }

    // The front, compressed here, then the file from its header's room on.
    tmdeflate::piece head;
    const tmdeflate::result frontstatus = tmdeflate::deflatepiece(front, frontlength, nullptr, 0, !rest, head);
    if (frontstatus != tmdeflate::result::ok) {
        stop();
        return compressionfailure(frontstatus, uint32_t(total), 0);
    }
    progresscompressed(frontlength);
    if (!rest) progressmark(progressevent::compressed);
    m_out = std::make_unique<output>();
    output& o = *m_out;
    blowfish_init(o.inner, tm_body_key, 8);
    blowfish_init(o.outer, key, 8);
    uint8_t header[sealedheaderlength] = {};
    if (!filesafeopen(path, o.stream) || !filesafewrite(o.stream, header, sizeof header) ||
        !write(tmdeflate::streamheader, sizeof tmdeflate::streamheader) || !write(head.bytes.data(), head.length)) {
        const tmresult failed = writefailure(path);
        stop();
        return failed;
    }
    o.adler = head.adler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
    }
    // The chunks compressed so far go out on a worker while this thread
    // digests the stream.
    m_pool->post([this] { deliverready(); });

    platformsha1stream digester;
    bool digested = digester.update(front, frontlength);
    if (m_inflating) {
        if (digested) digested = digestpieces(digester);
    } else {
        for (const std::unique_ptr<segment>& g : m_segments) {
            if (digested) digested = digester.update(g->bytes, g->length);
            g->release();
        }
    }
    uint8_t digest[20] = {};
    if (digested) digested = digester.finish(digest);
    m_pool->waitposted();
    deliverready();

    if (!m_writereason.empty()) {
        stop();
        return writefailure(path, m_writereason);
    }
    if (m_status != tmdeflate::result::ok) {
        stop();
        return compressionfailure(m_status, uint32_t(total), 0);
    }
    if (!digested || m_written != m_chunks.size()) {
        stop();
        return tmresult::failure(tmstatus::system, "tmfile", path.narrow(), "cannot write '%s': no digest of the stream\n",
                                 consolepath(path).c_str());
    }
    uint8_t trailer[4];
    tmdeflate::streamtrailer(o.adler, trailer);
    bool ok = write(trailer, sizeof trailer);
    // The zlib stream's last bytes, padded with zeros to a whole block.
    if (ok && o.carry > 0) {
        uint8_t zeros[8] = {};
        ok = write(zeros, 8 - o.carry);
    }
    if (!ok) return writefailure(path);
    if (o.body > 0xFFFFFFFFull) {
        return tmresult::failure(tmstatus::nospace, "tmfile", path.narrow(),
                                 "cannot write '%s': the document is too large to seal\n", consolepath(path).c_str());
    }
    sealheader(header, static_cast<uint32_t>(total), static_cast<uint32_t>(o.body), digest);
    if (!filesafewriteat(o.stream, 0, header, sizeof header)) return writefailure(path);
    if (!filesafecommit(o.stream)) return writefailure(path);
    progressmark(progressevent::committed);
    return tmresult::success();
}
