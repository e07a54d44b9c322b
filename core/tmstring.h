// tmstring: the wide string of the whole system.
//
// 16-bit code units, int32 length and capacity, an inline buffer of 32 code
// units (capacity 31) and a heap block that is sized at twice the length that
// forced the growth. Narrow text is widened byte by byte; narrowing maps code
// units of 256 and above to '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class tmstring {
public:
    tmstring();
    tmstring(const tmstring& other);
    tmstring(tmstring&& other) noexcept;
    explicit tmstring(const char* narrow);
    tmstring(const char* narrow, int count);
    explicit tmstring(const char16_t* wide);
    tmstring(const char16_t* wide, int count);
    // The number formatted with fmt ("%g" when null); empty when the text
    // needs more than 2047 characters.
    explicit tmstring(double number, const char* fmt = nullptr);
    virtual ~tmstring();

    tmstring& operator=(const tmstring& other);
    tmstring& operator=(tmstring&& other) noexcept;
    tmstring& operator=(const char* narrow);
    tmstring& operator=(const char16_t* wide);
    void assign(const char16_t* units, int count);
    void assign(const char* narrow, int count);

    tmstring& append(const tmstring& other);
    tmstring& append(const char* narrow);
    tmstring& append(const char16_t* units, int count);

    void clear();
    void fill(char c, int count);

    bool operator==(const tmstring& other) const;
    bool operator!=(const tmstring& other) const { return !(*this == other); }

    // Index of the last code unit that occurs in set, -1 when none.
    int findlastof(const tmstring& set) const;
    // Index of the first occurrence of the widened pattern; 0 for an empty one.
    int find(const char* pattern) const;
    tmstring left(int n) const;
    tmstring right(int n) const;

    // Writes min(length, size - 1) narrowed code units and a zero byte.
    void tonarrow(char* buffer, int size) const;
    // The whole text narrowed byte by byte (code units >= 256 become '?').
    std::string narrow() const;

    const char16_t* data() const { return m_data; }
    char16_t* data() { return m_data; }
    int length() const { return m_length; }
    int capacity() const { return m_capacity; }
    bool empty() const { return m_length == 0; }
    char16_t operator[](int i) const { return m_data[i]; }
    bool isinline() const { return m_data == m_inline; }

private:
    void releaseheap();
    int initstorage(int n);
    void initfrom(const char16_t* units, int n);
    void initfromnarrow(const char* bytes, int n);
    void reserveforassign(int n);
    static bool blockfitscopy(const tmstring& other);
    // Takes other's heap block (this holds none), leaving other empty and inline.
    void takeblock(tmstring& other) noexcept;

    char16_t* m_data;
    int32_t m_length;
    int32_t m_capacity;
    char16_t m_inline[32];
};

// Boost-style hash for maps keyed by tmstring.
std::size_t hash_value(const tmstring& s);
struct tmstringhash {
    std::size_t operator()(const tmstring& s) const { return hash_value(s); }
};
