/*
 * Exercises the counting allocator and the typed array blocks built with it. The allocation
 * counter and the forced-failure switch are shared by all calls, so the tests read the counter
 * first and compare differences. A table of cases then checks each block byte by byte: the count,
 * the elements, the zero padding. The last test covers vector elements and the two ways a build
 * returns null.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/tmalloc.h"
#include "core/vectors.h"

namespace {

TEST(tmalloc, countscallsincludingfailedones) {
    uint32_t before = tmalloccount();
    void* a = tmalloc(24, "test::ok", tmfill::zero);
    ASSERT_NE(a, nullptr);
    const unsigned char* bytes = static_cast<const unsigned char*>(a);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // Makes just the next call fail. That call is still counted, so the total stands at two above
    // the start even though one block exists.
    tmallocfailnext(1);
    EXPECT_EQ(tmalloc(24, "test::fails", tmfill::none), nullptr);
    EXPECT_EQ(tmalloccount(), before + 2);
    void* b = tmalloc(0, "test::empty", tmfill::none);  // after the failure, calls succeed again
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(tmalloccount(), before + 3);
    tmfree(a);
    tmfree(b);
}

// One expected layout: size is the whole block, an 8-byte count plus n * width bytes of elements,
// rounded up to 8. Nine u8 elements give 8 + 9 = 17, so 24.
struct blockcase {
    tmarraykind kind;
    uint32_t n;
    uint32_t width;
    uint64_t size;
    const char* tag;
};

// Leaves a freed block of the given size filled with 0xAB so that padding
// that is not written would show (the allocator tends to hand it back).
void dirtyheap(size_t size) {
    void* p = std::malloc(size);
    std::memset(p, 0xAB, size);
    std::free(p);
}

TEST(tmalloc, typedarrayblocklayout) {
    const blockcase cases[] = {
        {tmarraykind::u8, 0, 1, 8, "tmfile::vecnuint8"},
        {tmarraykind::u8, 9, 1, 24, "tmfile::vecnuint8"},
        {tmarraykind::u16, 3, 2, 16, "tmfile::vecnuint16"},
        {tmarraykind::u32, 1, 4, 16, "tmfile::vecnuint32"},
        {tmarraykind::i32, 3, 4, 24, "tmfile::vecnint32"},
        {tmarraykind::f32, 2, 4, 16, "tmfile::vecnfloat32"},
        {tmarraykind::f64, 1, 8, 16, "tmfile::vecnfloat64"},
        {tmarraykind::v3f, 1, 12, 24, "tmfile::vecntmvector3f"},
        {tmarraykind::v3f, 2, 12, 32, "tmfile::vecntmvector3f"},
        {tmarraykind::v4f, 1, 16, 24, "tmfile::vecntmvector4f"},
    };
    for (const blockcase& c : cases) {
        SCOPED_TRACE(c.tag + std::string(" n=") + std::to_string(c.n));
        EXPECT_EQ(tmarraywidth(c.kind), c.width);
        EXPECT_STREQ(tmarraytag(c.kind), c.tag);
        EXPECT_EQ(tmarrayblocksize(c.n, c.width), c.size);

        std::vector<unsigned char> elements(static_cast<size_t>(c.n) * c.width);
        // The values start at 0x10 and the largest case has 32 bytes or fewer, so no element is 0
        // and none can pass for padding.
        for (size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<unsigned char>(0x10 + i);
        dirtyheap(c.size);
        uint32_t before = tmalloccount();
        uint8_t* block = tmarraybuild(c.kind, c.n, elements.data());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(tmalloccount(), before + 1);
        // One byte holds the count because every n in the table is below 256.
        const unsigned char count[8] = {static_cast<unsigned char>(c.n), 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(block, count, 8), 0) << "64-bit little-endian count, high half 0";
        EXPECT_EQ(tmarraycount(block), c.n);
        EXPECT_EQ(tmarraydata(block), block + 8);
        if (!elements.empty()) {
            EXPECT_EQ(std::memcmp(block + 8, elements.data(), elements.size()), 0);
        }
        for (uint64_t i = 8 + elements.size(); i < c.size; ++i) EXPECT_EQ(block[i], 0) << "padding byte " << i;
        tmfree(block);
    }
}

TEST(tmalloc, typedarrayofvectorsandfailure) {
    const tmvector3f v[2] = {{1.0f, 2.0f, 3.0f}, {-4.0f, 0.5f, 6.25f}};
    uint8_t* block = tmarraybuild(tmarraykind::v3f, 2, v);
    ASSERT_NE(block, nullptr);
    tmvector3f back[2];
    std::memcpy(back, tmarraydata(block), sizeof back);
    EXPECT_TRUE(back[0] == v[0]);
    EXPECT_TRUE(back[1] == v[1]);
    tmfree(block);

    uint32_t before = tmalloccount();
    tmallocfailnext(1);
    // The vectors serve here only as a non-null source; the forced failure must pass through as
    // null and count as one call.
    EXPECT_EQ(tmarraybuild(tmarraykind::u16, 3, v), nullptr);
    EXPECT_EQ(tmalloccount(), before + 1);
    // A block that would not fit a 32-bit size is refused before allocating.
    EXPECT_EQ(tmarraybuild(tmarraykind::v4f, 0x10000000u, v), nullptr);
}

}  // namespace
