// The sealed save fed as the stream is made: blocks of the stream, one
// posted task per chunk, the writes in order under one lock.
#include "tmfile/streamsave.h"

#include <atomic>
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
#include "tmfile/sealed.h"
#include "tmsettings.h"

namespace {
constexpr size_t kblock = tmdeflate::chunklength;
// How much is written between two write-ahead hints.
constexpr uint64_t kwriteahead = 1u << 20;
}  // namespace

// A chunk's bytes. Its users: its own compression, the next chunk's (which
// it primes) and the digest; the last one releases the bytes.
struct tmfile::streamsave::block {
    std::unique_ptr<uint8_t[]> bytes;
    std::atomic<int> users{3};
    void release() {
        if (users.fetch_sub(1) == 1) bytes.reset();
    }
};

struct tmfile::streamsave::chunk {
    block* own = nullptr;
    block* before = nullptr;  // primes it (null for the first chunk)
    size_t length = 0;
    bool last = false;
    bool ready = false;       // compressed (under the lock)
    tmdeflate::result status = tmdeflate::result::ok;
    tmdeflate::piece piece;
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
}

tmfile::streamsave::~streamsave() { stop(); }

void tmfile::streamsave::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_pool->waitposted();
}

bool tmfile::streamsave::append(const uint8_t* bytes, size_t n) {
    if (m_nomemory) return false;
    try {
        while (n > 0) {
            const size_t at = size_t(m_length % kblock);
            if (at == 0) {
                // The chunk before is final now that bytes follow it.
                if (!m_blocks.empty()) postchunk(false);
                auto b = std::make_unique<block>();
                b->bytes.reset(new uint8_t[kblock]);
                m_blocks.push_back(std::move(b));
            }
            const size_t take = n < kblock - at ? n : kblock - at;
            std::memcpy(m_blocks.back()->bytes.get() + at, bytes, take);
            bytes += take;
            n -= take;
            m_length += take;
        }
    } catch (const std::bad_alloc&) {
        m_nomemory = true;
        return false;
    }
    return true;
}

void tmfile::streamsave::postchunk(bool last) {
    const size_t index = m_blocks.size() - 1;
    auto c = std::make_unique<chunk>();
    c->own = m_blocks[index].get();
    c->before = index > 0 ? m_blocks[index - 1].get() : nullptr;
    c->length = size_t(m_length - uint64_t(index) * kblock);
    c->last = last;
    chunk* posted = c.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks.push_back(std::move(c));
    }
    m_pool->post([this, posted] { compress(*posted); });
}

void tmfile::streamsave::compress(chunk& c) {
    bool skip;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        skip = m_stopped;
    }
    tmdeflate::result status = tmdeflate::result::stopped;
    if (!skip) {
        const uint8_t* prime = c.before ? c.before->bytes.get() + kblock - tmdeflate::dictionarylength : nullptr;
        status = tmdeflate::deflatepiece(c.own->bytes.get(), c.length, prime, prime ? tmdeflate::dictionarylength : 0,
                                         c.last, c.piece);
        progresscompressed(c.length);
    }
    c.own->release();
    if (c.before) c.before->release();
    if (c.last) c.own->release();  // no chunk after it
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c.status = status;
        c.ready = true;
    }
    deliverready();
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
        std::vector<uint8_t>().swap(c.piece.bytes);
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
    if (rest && !m_nomemory) postchunk(true);
    if (m_nomemory) {
        stop();
        return compressionfailure(tmdeflate::result::nomemory, uint32_t(total), 0);
    }
    if (total % 8 != 0 || total > 0xFFFFFFFFull) {
        stop();
        return tmresult::failure(tmstatus::badargument, "tmfile", path.narrow(),
                                 "cannot write '%s': the stream is not a whole number of blocks\n",
                                 path.narrow().c_str());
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
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        const uint64_t at = uint64_t(b) * kblock;
        const size_t n = size_t(m_length - at < kblock ? m_length - at : kblock);
        if (digested) digested = digester.update(m_blocks[b]->bytes.get(), n);
        m_blocks[b]->release();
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
                                 path.narrow().c_str());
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
                                 "cannot write '%s': the document is too large to seal\n", path.narrow().c_str());
    }
    sealheader(header, static_cast<uint32_t>(total), static_cast<uint32_t>(o.body), digest);
    if (!filesafewriteat(o.stream, 0, header, sizeof header)) return writefailure(path);
    if (!filesafecommit(o.stream)) return writefailure(path);
    progressmark(progressevent::committed);
    return tmresult::success();
}
