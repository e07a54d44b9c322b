// SHA-1 from the operating system's crypto library: CNG on Windows,
// libcrypto elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

// The 20-byte SHA-1 digest of length bytes (data may be null when length is
// 0). False only when the library fails; digest is then left untouched.
bool platformsha1(const void* data, size_t length, uint8_t digest[20]);
