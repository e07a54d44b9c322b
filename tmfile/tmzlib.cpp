// zlib: one-call compression with its failures in the result, and the bounded
// inflation the loader uses.
#include "tmfile/tmzlib.h"

#include <zlib.h>

#include <limits>


// Wraps zlib so that callers get a tmresult or a bool with a message instead of zlib's return
// codes. Compression is one compress2 call whose failure codes become messages. Inflation also
// makes one pass over a complete buffer, but succeeds only when the output length is the one the
// caller named. A single spare byte serves as the probe for streams that run past it.
const char* tmzlib::version() { return ZLIB_VERSION; }

tmresult tmzlib::compress(uint8_t* destination, uint32_t& destlength, const uint8_t* source, uint32_t sourcelength,
                      int level) {
    // compress2 takes a uLongf, which can be wider than uint32_t, so the length passes through a
    // local instead of a cast pointer.
    uLongf dlen = destlength;
    int rc = compress2(destination, &dlen, source, sourcelength, level);
    destlength = static_cast<uint32_t>(dlen);
    switch (rc) {
        case Z_MEM_ERROR:
            return tmresult::failure(tmstatus::nomemory, "tmzlib", "", "not enough memory (slen=%u)\n", sourcelength);
        case Z_BUF_ERROR:
            return tmresult::failure(tmstatus::nospace, "tmzlib", "",
                                     "not enough memory in out buffer (slen=%u) (dlen=%u)\n", sourcelength, destlength);
        case Z_STREAM_ERROR:
            return tmresult::failure(tmstatus::badargument, "tmzlib", "", "level parameter invalid\n");
        default:
            return tmresult::success();
    }
}

bool tmzlib::inflateexact(uint8_t* destination, size_t capacity, const uint8_t* source, size_t sourcelength,
                          size_t& consumed, std::string& error) {
    consumed = 0;
    // zlib counts available input and output in uInt, so a larger size would be cut short by the
    // casts below.
    if (capacity > std::numeric_limits<uInt>::max() || sourcelength > std::numeric_limits<uInt>::max()) {
        error = "the body is too large to inflate";
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "cannot start inflating the body";
        return false;
    }
    // zlib never writes through next_in; the cast only meets its interface.
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(sourcelength);
    // One spare byte of output shows a stream that is longer than expected.
    uint8_t spare = 0;
    // With a capacity of 0 the spare byte stands in, so destination is not touched and zlib still
    // gets a valid output pointer.
    z.next_out = capacity ? destination : &spare;
    z.avail_out = static_cast<uInt>(capacity ? capacity : 1);
    int rc = inflate(&z, Z_FINISH);
    bool ended = rc == Z_STREAM_END;
    if (!ended && capacity && z.avail_out == 0 && (rc == Z_BUF_ERROR || rc == Z_OK)) {
        // The output is full: try one more byte to tell "ends here" from "longer".
        z.next_out = &spare;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        // With a capacity of 100, a stream that ends at 100 leaves the spare byte unused and
        // passes; one of 101 bytes fills it and is refused.
        ended = rc == Z_STREAM_END && z.avail_out == 1;
        if (!ended) rc = Z_BUF_ERROR;
    }
    const size_t produced = static_cast<size_t>(z.total_out);
    consumed = static_cast<size_t>(z.total_in);
    inflateEnd(&z);
    if (ended && produced == capacity) return true;
    if (ended) error = "the body inflates to fewer bytes than the header gives";
    else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) error = "the body is not a valid zlib stream";
    else if (rc == Z_MEM_ERROR) error = "not enough memory to inflate the body";
    else if (z.avail_in == 0 && produced < capacity) error = "the body's zlib stream is cut short";
    else error = "the body inflates to more bytes than the header gives";
    return false;
}
