// Buffered writing of the text form: numbers formatted exactly as glibc's
// "%f", "%d" and "%u" format them, on every system, without a printf call
// per number.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/fixedtext.h"

namespace tmfile {

class textout {
public:
    explicit textout(std::FILE* out) : m_out(out) {}
    ~textout() { flush(); }
    textout(const textout&) = delete;
    textout& operator=(const textout&) = delete;

    void put(const char* text, size_t length) {
        if (length > sizeof m_buffer - m_used) {
            flush();
            if (length > sizeof m_buffer) {
                write(text, length);
                return;
            }
        }
        std::memcpy(m_buffer + m_used, text, length);
        m_used += length;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(char c) {
        reserve(1);
        m_buffer[m_used++] = c;
    }
    // "%f" as glibc writes it (core/fixedtext.h).
    void putf(double value) {
        reserve(kmaxnumber);
        m_used = static_cast<size_t>(fixedtext(m_buffer + m_used, m_buffer + sizeof m_buffer, value, 6) - m_buffer);
    }
    void putd(int32_t value) {
        reserve(16);
        auto r = std::to_chars(m_buffer + m_used, m_buffer + sizeof m_buffer, value);
        m_used = static_cast<size_t>(r.ptr - m_buffer);
    }
    void putu(uint32_t value) {
        reserve(16);
        auto r = std::to_chars(m_buffer + m_used, m_buffer + sizeof m_buffer, value);
        m_used = static_cast<size_t>(r.ptr - m_buffer);
    }
    // Characters handed to the stream so far, pending ones included.
    size_t written() const { return m_total + m_used; }

    void flush() {
        if (m_used) write(m_buffer, m_used);
        m_used = 0;
    }

private:
    // The longest "%f" text of a double: sign, 309 digits, point, 6 decimals.
    static constexpr size_t kmaxnumber = 330;

    void reserve(size_t n) {
        if (sizeof m_buffer - m_used < n) flush();
    }
    void write(const char* text, size_t length) {
        if (m_out) std::fwrite(text, 1, length, m_out);
        m_total += length;
    }

    std::FILE* m_out;
    size_t m_used = 0;
    size_t m_total = 0;
    char m_buffer[16384];
};

}  // namespace tmfile
