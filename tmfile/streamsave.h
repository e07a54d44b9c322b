// The sealed save fed as the stream is made. The stream's bytes after its
// front come in file order (append); each 128 KiB chunk of them is
// compressed on the pool as soon as its bytes and the 32 KiB before it are
// final. The front (the records whose values wait for the end: the root's
// size, the dictionary, the header) comes last (finish): it is compressed
// on the calling thread, the file is opened, and from then on every chunk
// is enciphered and written in order as it is compressed, by whichever
// thread finished the chunk the writes waited for. The stream comes in
// segments of any length, which the save owns (or borrows); a chunk's task
// gathers its bytes and the 32 KiB before it from them, and a segment is
// released once every chunk that reads it is compressed. The SHA-1 runs
// over the stream from its first byte on the calling thread at finish,
// which takes the stream back from the compressed chunks in order (they
// are kept until written anyway, at less than half the stream's size) and
// compresses beside it while a chunk it waits for is not done; a chunk is
// released once written and digested. With one job (no thread to compress
// beside it) the segments are kept and digested instead. The
// document is that of tmdeflate::compress with the front's length, sealed as
// tmfile_file::savesealed seals it: the same bytes for every pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/tmstring.h"
#include "tmfile/deflate.h"

class platformsha1stream;
namespace tmplatform {
class threadpool;
}

namespace tmfile {

class streamsave {
public:
    // pool: the threads that compress (null: the calling thread); it must
    // outlive the save.
    explicit streamsave(tmplatform::threadpool* pool);
    // A save that was not finished writes nothing; its tasks are waited for.
    ~streamsave();
    streamsave(const streamsave&) = delete;
    streamsave& operator=(const streamsave&) = delete;

    // The next bytes of the stream after the front: a segment the save takes
    // over (released as soon as it is compressed and digested), or n bytes
    // it borrows (they must stay until finish returns). false when memory
    // ran out (the save then fails at finish).
    bool append(std::vector<uint8_t>&& segment);
    bool append(const uint8_t* bytes, size_t n);
    // Bytes appended so far.
    uint64_t length() const { return m_length; }
    // The front (the stream's first frontlength bytes; the whole stream a
    // multiple of 8 long) and the file: written safely to path under the
    // file key. A failure comes back with the messages of the sealed save.
    tmresult finish(const tmstring& path, const uint8_t key[8], const uint8_t* front, size_t frontlength);

private:
    struct segment;
    struct chunk;
    bool append(std::unique_ptr<segment> s);
    // Posts every chunk whose bytes are all there (all of them at the end).
    void postchunks(bool end);
    void compress(chunk& c);
    // Compresses a chunk whose bytes lie in several segments, gathered.
    tmdeflate::result gathered(const chunk& c, tmdeflate::piece& out);
    // Writes every compressed chunk in order once the front is written,
    // unless another thread is writing.
    void deliverready();
    // The digest of the stream after the front, from the compressed chunks.
    bool digestpieces(platformsha1stream& digester);
    bool write(const uint8_t* bytes, size_t n);  // enciphered behind what is written
    void stop();

    tmplatform::threadpool* m_pool;
    std::unique_ptr<tmplatform::threadpool> m_alone;
    std::vector<std::unique_ptr<segment>> m_segments;  // in stream order; grows on the calling thread only
    uint64_t m_length = 0;
    uint64_t m_posted = 0;      // stream bytes of the chunks posted
    size_t m_held = 0;          // segments before it will be read by no chunk posted from now on
    bool m_nomemory = false;
    bool m_inflating = false;   // the digest reads the compressed chunks (more than one job)

    std::mutex m_mutex;                          // the chunks' states and the writes
    std::condition_variable m_compressed;        // a chunk is compressed
    std::vector<std::unique_ptr<chunk>> m_chunks;
    size_t m_written = 0;                        // chunks written
    bool m_writing = false;                      // a thread writes now
    bool m_open = false;                         // the front is written: chunks may follow
    bool m_stopped = false;                      // a failure: nothing more is compressed or written
    tmdeflate::result m_status = tmdeflate::result::ok;
    std::string m_writereason;
    // Compression rooms not in use: a chunk is compressed into one (as large
    // as the longest chunk's bound) and kept at its length, so the rooms are
    // made once per thread at work, not per chunk. (Not thread_local: a
    // thread's objects are destroyed at its exit, after the pool's threads
    // have gone, and the Windows runtime's order of that is unsafe.)
    std::mutex m_roomlock;
    std::vector<std::unique_ptr<tmdeflate::piece>> m_rooms;

    struct output;
    std::unique_ptr<output> m_out;
};

}  // namespace tmfile
