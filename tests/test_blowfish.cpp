/*
 * Checks the Blowfish routines at three levels. Known vectors first go through the key schedule
 * and the single-block calls, which work on two 32-bit halves. The same vectors then go through
 * the buffer calls, which take the key bytes directly and work in place. Last, the routine that
 * applies two schedules in one pass is compared with two separate buffer passes, so it relies on
 * the earlier levels being right.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tmfile/blowfish.h"

namespace {

// Half 0 is the high word; any other value gives the low word, as the cast drops the upper 32
// bits. 0x0123456789ABCDEF splits into 0x01234567 and 0x89ABCDEF.
uint32_t be32(uint64_t v, int half) { return static_cast<uint32_t>(half == 0 ? v >> 32 : v); }

// Writes the high byte first whatever the host's byte order: key 0x0123456789ABCDEF gives out[0] =
// 0x01 and out[7] = 0xEF.
void keybytes(uint64_t key, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(key >> (56 - 8 * i));
}

// Published test vectors, written in their big-endian block layout: the
// left half is the high word of the block.
struct vector {
    uint64_t key, plain, cipher;
};
const vector kvectors[] = {
    {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
    {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
    {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
    {0x1111111111111111ull, 0x1111111111111111ull, 0x2466DD878B963C9Dull},
    {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
    {0x1111111111111111ull, 0x0123456789ABCDEFull, 0x7D0CC630AFDA1EC7ull},
    {0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
    {0x7CA110454A1A6E57ull, 0x01A1D6D039776742ull, 0x59C68245EB05282Bull},
    {0x0131D9619DC1376Eull, 0x5CD54CA83DEF57DAull, 0xB1B8CC0B250F09A0ull},
};

// Low byte first, the reverse of keybytes: 0x01234567 is stored as 67 45 23 01.
void storele(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(blowfish, publishedvectorsonhalves) {
    for (const vector& v : kvectors) {
        SCOPED_TRACE(testing::Message() << std::hex << v.key);
        uint8_t key[8];
        keybytes(v.key, key);
        blowfishcontext c;
        blowfish_init(c, key, 8);
        uint32_t l = be32(v.plain, 0), r = be32(v.plain, 1);
        blowfish_encipher(c, l, r);
        EXPECT_EQ(l, be32(v.cipher, 0));
        EXPECT_EQ(r, be32(v.cipher, 1));
        // l and r still hold the enciphered halves here, so this must bring back the plain text.
        blowfish_decipher(c, l, r);
        EXPECT_EQ(l, be32(v.plain, 0));
        EXPECT_EQ(r, be32(v.plain, 1));
    }
}

TEST(blowfish, ecbuseslittleendianhalves) {
    // Each vector converted to the buffer layout: bytes 0..3 hold the left
    // half low byte first, bytes 4..7 the right half.
    for (const vector& v : kvectors) {
        uint8_t key[8];
        keybytes(v.key, key);
        uint8_t block[8], expected[8];
        storele(block, be32(v.plain, 0));
        storele(block + 4, be32(v.plain, 1));
        storele(expected, be32(v.cipher, 0));
        storele(expected + 4, be32(v.cipher, 1));
        blowfish_ecb(block, 8, key);
        EXPECT_EQ(0, std::memcmp(block, expected, 8));
        // Deciphers the block left by the call above, in place and under the same key.
        blowfish_ecbdecipher(block, 8, key);
        uint8_t plain[8];
        storele(plain, be32(v.plain, 0));
        storele(plain + 4, be32(v.plain, 1));
        EXPECT_EQ(0, std::memcmp(block, plain, 8));
    }

    // The block 01 00 00 00 02 00 00 00 is the halves (1, 2).
    const uint8_t key[8] = {0x3A, 0x91, 0x5C, 0xE7, 0x08, 0xB4, 0x6F, 0x12};
    uint8_t block[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    blowfish_ecb(block, 8, key);
    blowfishcontext c;
    blowfish_init(c, key, 8);
    uint32_t l = 1, r = 2;
    blowfish_encipher(c, l, r);
    uint8_t expected[8];
    storele(expected, l);
    storele(expected + 4, r);
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

TEST(blowfish, onepassoftwoschedulesequalstwopasses) {
    const uint8_t k1[8] = {0xD2, 0x47, 0x19, 0x8E, 0xA5, 0x33, 0xFC, 0x60};
    const uint8_t k2[8] = {'m', 'Q', '0', 't', 'g', 'C', '5', '5'};
    // Lengths around the groups of blocks the one-pass routine works on, each
    // with a partial block at the end that stays as it is.
    for (size_t blocks : {1, 3, 4, 5, 7, 8, 9, 37}) {
        SCOPED_TRACE(blocks);
        // The 5 extra bytes are the partial block: with blocks = 1 the buffer has 13 bytes, and
        // bytes 8 to 12 must not change.
        std::vector<uint8_t> data(8 * blocks + 5);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
        std::vector<uint8_t> twopass = data, onepass = data;
        blowfish_ecb(twopass.data(), twopass.size(), k1);
        blowfish_ecb(twopass.data(), twopass.size(), k2);
        blowfishcontext c1, c2;
        blowfish_init(c1, k1, 8);
        blowfish_init(c2, k2, 8);
        blowfish_ecb2(onepass.data(), onepass.size(), c1, c2);
        EXPECT_EQ(onepass, twopass);
        // Without this, the comparison above would also pass if neither routine changed anything.
        EXPECT_NE(onepass, data);
        EXPECT_TRUE(std::equal(data.end() - 5, data.end(), onepass.end() - 5));

        std::vector<uint8_t> back = onepass;
        // The schedules go in the order they are undone: c2 was applied last, so it comes first.
        blowfish_ecb2decipher(back.data(), back.size(), c2, c1);
        EXPECT_EQ(back, data);
        // Undoing c1 first must fail to restore the data, which shows that the argument order
        // matters.
        std::vector<uint8_t> wrongorder = onepass;
        blowfish_ecb2decipher(wrongorder.data(), wrongorder.size(), c1, c2);
        EXPECT_NE(wrongorder, data);
    }
}
