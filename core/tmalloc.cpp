/*
 * Hands out C heap blocks through one counting entry point and builds the counted array blocks on
 * top of it. A request is counted first, may then be refused by the test hook, and only after that
 * reaches the heap. The array builder takes element width and tag from the kind, so a new kind
 * needs a case in both switches.
 */
#include "core/tmalloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// The test hooks of the whole process: a count of the calls and the number
// of calls still to fail. Atomic, as blocks may be taken on several threads.
std::atomic<uint32_t> g_count{0};
std::atomic<int> g_failnext{0};
}  // namespace

void* tmalloc(uint32_t size, const char* tag, tmfill fill) {
    (void)tag;
    g_count.fetch_add(1, std::memory_order_relaxed);
    // A failed exchange reloads n, so threads racing here use up one pending failure apiece and
    // the loop cannot take the counter below zero.
    for (int n = g_failnext.load(std::memory_order_relaxed); n > 0;)
        if (g_failnext.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return nullptr;
    // A zero-byte request still yields a distinct block.
    size_t n = size ? size : 1;
    return fill == tmfill::zero ? std::calloc(1, n) : std::malloc(n);
}

void tmfree(void* block) { std::free(block); }

uint32_t tmalloccount() { return g_count.load(std::memory_order_relaxed); }

void tmallocfailnext(int n) { g_failnext.store(n, std::memory_order_relaxed); }

uint32_t tmarraywidth(tmarraykind kind) {
    switch (kind) {
        case tmarraykind::u8: return 1;
        case tmarraykind::u16: return 2;
        case tmarraykind::u32: return 4;
        case tmarraykind::i32: return 4;
        case tmarraykind::f32: return 4;
        case tmarraykind::f64: return 8;
        case tmarraykind::v3f: return 12;
        case tmarraykind::v4f: return 16;
    }
    return 1;
}

const char* tmarraytag(tmarraykind kind) {
    switch (kind) {
        case tmarraykind::u8: return "tmfile::vecnuint8";
        case tmarraykind::u16: return "tmfile::vecnuint16";
        case tmarraykind::u32: return "tmfile::vecnuint32";
        case tmarraykind::i32: return "tmfile::vecnint32";
        case tmarraykind::f32: return "tmfile::vecnfloat32";
        case tmarraykind::f64: return "tmfile::vecnfloat64";
        case tmarraykind::v3f: return "tmfile::vecntmvector3f";
        case tmarraykind::v4f: return "tmfile::vecntmvector4f";
    }
    return "tmfile::vecnuint8";
}

uint8_t* tmarraybuild(tmarraykind kind, uint32_t n, const void* elements) {
    uint32_t width = tmarraywidth(kind);
    // Computed in 64 bits, so an oversized array is caught here instead of wrapping to a small
    // block.
    uint64_t size = tmarrayblocksize(n, width);
    if (size > 0xFFFFFFFFull) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(tmalloc(static_cast<uint32_t>(size), tmarraytag(kind), tmfill::none));
    if (!block) return nullptr;
    uint64_t count = n;
    // Shifting out single bytes gives little-endian order on any host; bytes 4 to 7 are zero
    // because n has 32 bits.
    for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(count >> (8 * i));
    size_t bytes = static_cast<size_t>(n) * width;
    if (bytes) std::memcpy(block + 8, elements, bytes);
    // Three u16 elements take 6 bytes in a block of 16, so 2 zero bytes follow them.
    std::memset(block + 8 + bytes, 0, static_cast<size_t>(size - 8 - bytes));
    return block;
}
