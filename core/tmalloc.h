// Tagged allocation and the counted array block.
//
// Every sizeable block of the core library, the structured file and the model
// layer comes from tmalloc. The tag names the place of allocation; it is not
// stored. Blocks are released with tmfree (the C heap's free).
//
// Typed array block, little-endian: 64-bit element count (high half 0), the
// elements tightly packed, zero bytes up to a multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>

// What a new block holds: whatever was there, or zero bytes.
enum class tmfill : uint8_t { none, zero };

// A block of size bytes, or null when it cannot be had.
[[nodiscard]] void* tmalloc(uint32_t size, const char* tag, tmfill fill);
void tmfree(void* block);

// Number of tmalloc calls so far, failed ones included.
uint32_t tmalloccount();
// Test hook: the next n calls of tmalloc fail (return null).
void tmallocfailnext(int n);

enum class tmarraykind : int { u8, u16, u32, i32, f32, f64, v3f, v4f };

uint32_t tmarraywidth(tmarraykind kind);
const char* tmarraytag(tmarraykind kind);

// 8 + n * width rounded up to a multiple of 8.
inline uint64_t tmarrayblocksize(uint64_t n, uint32_t width) {
    return 8 + ((n * width + 7) & ~uint64_t(7));
}

// Builds a block by copy (tmalloc without zero-fill, tagged with the kind's
// tag); null when the allocation fails or the block would not fit 32 bits.
uint8_t* tmarraybuild(tmarraykind kind, uint32_t n, const void* elements);

inline uint32_t tmarraycount(const void* block) {
    const uint8_t* b = static_cast<const uint8_t*>(block);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline const void* tmarraydata(const void* block) { return static_cast<const uint8_t*>(block) + 8; }
