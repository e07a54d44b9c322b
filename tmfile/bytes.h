// Little-endian numbers in the binary and sealed forms, read and written in
// place, and the 8-byte rounding of their records and blocks.
#pragma once

#include <cstdint>
#include <cstring>

namespace tmfile {
inline uint64_t roundup8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
}  // namespace tmfile
