// SHA-1 from the operating system's crypto library: CNG on Windows,
// libcrypto elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The 20-byte SHA-1 digest of length bytes (data may be null when length is
// 0). False only when the library fails; digest is then left untouched.
bool platformsha1(const void* data, size_t length, uint8_t digest[20]);

// The same digest of data given in pieces, in order. A failure of the
// library makes every later call false.
class platformsha1stream {
public:
    platformsha1stream();
    ~platformsha1stream();
    platformsha1stream(const platformsha1stream&) = delete;
    platformsha1stream& operator=(const platformsha1stream&) = delete;

    bool update(const void* data, size_t length);
    // The digest of everything given; the stream is used up.
    bool finish(uint8_t digest[20]);

private:
    struct state;
    std::unique_ptr<state> m_state;
};
