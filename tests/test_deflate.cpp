// The chunked compression: one zlib stream that inflates to the input, the
// same bytes for every thread count, no larger than compress2's, and its
// failures as result codes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/threads.h"
#include "tmfile/deflate.h"

namespace {

using bytes = std::vector<uint8_t>;

// Text-like data that compresses (repeats at every distance up to far beyond
// the window), with a stretch of noise in the middle that does not.
bytes sample(size_t n, uint32_t seed) {
    bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const bool noise = i > n / 2 && i < n / 2 + 40000;
        b[i] = noise ? uint8_t(x >> 24) : uint8_t("0123456789 .,;vertex face"[(i / 7 + (x >> 29)) % 25]);
    }
    return b;
}

bytes compressed(const bytes& in, tmplatform::threadpool* pool) {
    bytes out(tmdeflate::bound(in.size()));
    size_t written = 0;
    EXPECT_EQ(tmdeflate::compress(out.data(), out.size(), written, in.data(), in.size(), pool),
              tmdeflate::result::ok);
    out.resize(written);
    return out;
}

}  // namespace

TEST(deflate, onestreamthesamebytesforeverythreadcount) {
    constexpr size_t c = tmdeflate::chunklength;
    tmplatform::threadpool two(2), seven(7), every(0);
    // Empty, shorter than a chunk, exactly one, a chunk and a byte, several
    // with a short last one, and a whole number of chunks.
    for (size_t n : {size_t(0), size_t(1), size_t(1000), c - 1, c, c + 1, 3 * c + 12345, 8 * c}) {
        const bytes in = sample(n, uint32_t(n));
        const bytes one = compressed(in, nullptr);
        ASSERT_GE(one.size(), 6u);
        EXPECT_EQ(one[0], 0x78);
        EXPECT_EQ(one[1], 0xDA);
        EXPECT_EQ(compressed(in, &two), one) << n;
        EXPECT_EQ(compressed(in, &seven), one) << n;
        EXPECT_EQ(compressed(in, &every), one) << n;

        bytes back(n + 1);
        uLongf length = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &length, one.data(), uLong(one.size())), Z_OK) << n;
        back.resize(length);
        EXPECT_EQ(back, in) << n;

        // The chunk boundaries cost a few bytes each; on converter streams
        // the primed chunks come out smaller than compress2 (the benchmark
        // reports both), on this mix of text and noise within half a percent.
        uLongf single = compressBound(uLong(n));
        bytes reference(single);
        ASSERT_EQ(compress2(reference.data(), &single, in.data(), uLong(n), 9), Z_OK);
        EXPECT_LE(double(one.size()), double(single) * 1.005 + 8) << n;
    }
}

TEST(deflate, incompressibleinputstayswithinthebound) {
    bytes in(5 * tmdeflate::chunklength + 3);
    uint32_t x = 7;
    for (uint8_t& b : in) b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
    tmplatform::threadpool pool(3);
    const bytes out = compressed(in, &pool);
    EXPECT_LE(out.size(), tmdeflate::bound(in.size()));
    bytes back(in.size());
    uLongf length = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &length, out.data(), uLong(out.size())), Z_OK);
    EXPECT_EQ(back, in);
}

TEST(deflate, ashortdestinationisreported) {
    const bytes in = sample(3 * tmdeflate::chunklength, 5);
    tmplatform::threadpool pool(4);
    const size_t full = compressed(in, &pool).size();
    for (size_t capacity : {size_t(0), size_t(5), size_t(100), full - 1}) {
        bytes out(capacity + 1);
        size_t written = 99;
        EXPECT_EQ(tmdeflate::compress(out.data(), capacity, written, in.data(), in.size(), &pool),
                  tmdeflate::result::nospace)
            << capacity;
        EXPECT_EQ(written, 0u);
    }
    bytes out(full);
    size_t written = 0;
    EXPECT_EQ(tmdeflate::compress(out.data(), full, written, in.data(), in.size(), &pool), tmdeflate::result::ok);
    EXPECT_EQ(written, full);
}
