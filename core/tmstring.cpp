/*
 * Keeps 16-bit text in the object's own buffer or in a heap block, with a zero unit after the last
 * one. Constructors set up storage through initstorage; assignments and fill go through
 * reserveforassign, which drops the old text when it must grow; append builds the larger block
 * before it lets the old one go. Whether a block is owned is told by m_data alone: when it does
 * not point to m_inline, releaseheap deletes it.
 */
#include "core/tmstring.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
// One less than the 32 units of m_inline, because the last one is kept for the closing zero.
constexpr int kinlinecapacity = 31;

int widelen(const char16_t* w) {
    int n = 0;
    if (w)
        while (w[n]) ++n;
    return n;
}

// The extra unit holds the closing zero, so a capacity of 64 means 65 units allocated.
char16_t* allocunits(int capacity) {
    return new char16_t[static_cast<size_t>(capacity) + 1];
}
}  // namespace

tmstring::tmstring() : m_data(m_inline), m_length(0), m_capacity(kinlinecapacity) {
    m_inline[0] = 0;
}

// Storage of a fresh string of n units: inline below 32, else twice n.
int tmstring::initstorage(int n) {
    if (n < 0) n = 0;
    if (n < 32) {
        m_data = m_inline;
        m_capacity = kinlinecapacity;
    } else {
        m_capacity = 2 * n;
        m_data = allocunits(m_capacity);
    }
    return n;
}

// For constructors only: the old m_data is overwritten without being released. With n at zero or
// below, units is not read and may be null.
void tmstring::initfrom(const char16_t* units, int n) {
    n = initstorage(n);
    if (n) std::memcpy(m_data, units, static_cast<size_t>(n) * sizeof(char16_t));
    m_length = n;
    m_data[n] = 0;
}

void tmstring::initfromnarrow(const char* bytes, int n) {
    n = initstorage(n);
    // The cast keeps bytes of 128 and above positive: 0xE9 becomes 0x00E9, not 0xFFE9 as it would
    // where char is signed.
    for (int i = 0; i < n; ++i) m_data[i] = static_cast<unsigned char>(bytes[i]);
    m_length = n;
    m_data[n] = 0;
}

tmstring::tmstring(const tmstring& other) { initfrom(other.m_data, other.m_length); }

// Taking over the other string's heap block leaves exactly the storage a copy
// would get only when the block is the one a copy would allocate (capacity
// twice the length); otherwise the text is copied, so moves and copies always
// end with the same length and capacity.
bool tmstring::blockfitscopy(const tmstring& other) {
    // Length 40 with capacity 80 can be handed over; length 40 with capacity 100, left from an
    // earlier longer text, is copied into a new block of 80.
    return !other.isinline() && other.m_length >= 32 && other.m_capacity == 2 * other.m_length;
}

void tmstring::takeblock(tmstring& other) noexcept {
    m_data = other.m_data;
    m_length = other.m_length;
    m_capacity = other.m_capacity;
    // other must let go of the block here, or both destructors would delete it.
    other.m_data = other.m_inline;
    other.m_length = 0;
    other.m_capacity = kinlinecapacity;
    other.m_inline[0] = 0;
}

tmstring::tmstring(tmstring&& other) noexcept {
    if (!blockfitscopy(other)) {
        initfrom(other.m_data, other.m_length);
    } else {
        takeblock(other);
    }
}

tmstring::tmstring(const char* narrow) {
    initfromnarrow(narrow, narrow ? static_cast<int>(std::strlen(narrow)) : 0);
}

tmstring::tmstring(const char* narrow, int count) { initfromnarrow(narrow, narrow ? count : 0); }

tmstring::tmstring(const char16_t* wide) { initfrom(wide, widelen(wide)); }

tmstring::tmstring(const char16_t* wide, int count) { initfrom(wide, wide ? count : 0); }

tmstring::tmstring(double number, const char* fmt) {
    char buffer[2048];
    int n = std::snprintf(buffer, sizeof buffer, fmt ? fmt : "%g", number);
    // snprintf returns the length the full text needs, so a value above 2047 means the buffer
    // holds a cut text, which is dropped for an empty string.
    if (n < 0 || n > 2047) n = 0;
    initfromnarrow(buffer, n);
}

tmstring::~tmstring() { releaseheap(); }

// Leaves m_length and m_capacity as they were; a caller that goes on using the object has to set
// them.
void tmstring::releaseheap() {
    if (m_data != m_inline) delete[] m_data;
    m_data = m_inline;
}

// Growth does not carry the old text over, and m_length is stale until the caller sets it. A need
// of 40 with capacity 31 gives a block of 80.
void tmstring::reserveforassign(int n) {
    if (n > m_capacity) {
        releaseheap();
        m_capacity = 2 * n;
        m_data = allocunits(m_capacity);
    }
}

void tmstring::assign(const char16_t* units, int count) {
    if (count < 0 || !units) count = 0;
    if (units == m_data) {  // self-assignment of a prefix
        m_length = count;
        m_data[count] = 0;
        return;
    }
    reserveforassign(count);
    if (count) std::memmove(m_data, units, static_cast<size_t>(count) * sizeof(char16_t));
    m_length = count;
    m_data[count] = 0;
}

void tmstring::assign(const char* narrow, int count) {
    if (count < 0 || !narrow) count = 0;
    reserveforassign(count);
    for (int i = 0; i < count; ++i) m_data[i] = static_cast<unsigned char>(narrow[i]);
    m_length = count;
    m_data[count] = 0;
}

tmstring& tmstring::operator=(const tmstring& other) {
    if (this != &other) assign(other.m_data, other.m_length);
    return *this;
}

tmstring& tmstring::operator=(tmstring&& other) noexcept {
    if (this == &other) return *this;
    // Own capacity 31 and a source of length 40, capacity 80: the block is taken. Own capacity
    // 100: the text is copied and the capacity stays 100.
    if (other.m_length <= m_capacity || !blockfitscopy(other)) {
        // Keep our own storage (assignment never shrinks) or grow as a copy would.
        assign(other.m_data, other.m_length);
    } else {
        releaseheap();
        takeblock(other);
    }
    return *this;
}

tmstring& tmstring::operator=(const char* narrow) {
    assign(narrow, narrow ? static_cast<int>(std::strlen(narrow)) : 0);
    return *this;
}

tmstring& tmstring::operator=(const char16_t* wide) {
    assign(wide, widelen(wide));
    return *this;
}

tmstring& tmstring::append(const char16_t* units, int n) {
    if (n <= 0 || !units) return *this;
    int total = m_length + n;
    if (total <= m_capacity) {
        std::memmove(m_data + m_length, units, static_cast<size_t>(n) * sizeof(char16_t));
    } else {
        int capacity = 2 * total;
        char16_t* block = allocunits(capacity);
        std::memcpy(block, m_data, static_cast<size_t>(m_length) * sizeof(char16_t));
        std::memcpy(block + m_length, units, static_cast<size_t>(n) * sizeof(char16_t));
        // Released only after both copies, since units may point into this string's own text.
        releaseheap();
        m_data = block;
        m_capacity = capacity;
    }
    m_length = total;
    m_data[total] = 0;
    return *this;
}

tmstring& tmstring::append(const tmstring& other) {
    if (&other == this) {
        tmstring copy(other);
        return append(copy.m_data, copy.m_length);
    }
    return append(other.m_data, other.m_length);
}

tmstring& tmstring::append(const char* narrow) {
    if (!narrow) return *this;
    int n = static_cast<int>(std::strlen(narrow));
    if (n == 0) return *this;
    int total = m_length + n;
    if (total > m_capacity) {
        int capacity = 2 * total;
        char16_t* block = allocunits(capacity);
        std::memcpy(block, m_data, static_cast<size_t>(m_length) * sizeof(char16_t));
        releaseheap();
        m_data = block;
        m_capacity = capacity;
    }
    for (int i = 0; i < n; ++i) m_data[m_length + i] = static_cast<unsigned char>(narrow[i]);
    m_length = total;
    m_data[total] = 0;
    return *this;
}

// Gives the heap block back, unlike assigning an empty text, which keeps the capacity.
void tmstring::clear() {
    releaseheap();
    m_length = 0;
    m_capacity = kinlinecapacity;
    m_inline[0] = 0;
}

void tmstring::fill(char c, int count) {
    if (count < 0) count = 0;
    reserveforassign(count);
    for (int i = 0; i < count; ++i) m_data[i] = static_cast<unsigned char>(c);
    m_length = count;
    m_data[count] = 0;
}

bool tmstring::operator==(const tmstring& other) const {
    return m_length == other.m_length &&
           (m_length == 0 ||
            std::memcmp(m_data, other.m_data, static_cast<size_t>(m_length) * sizeof(char16_t)) == 0);
}

int tmstring::findlastof(const tmstring& set) const {
    for (int i = m_length - 1; i >= 0; --i)
        for (int k = 0; k < set.m_length; ++k)
            if (m_data[i] == set.m_data[k]) return i;
    return -1;
}

int tmstring::find(const char* pattern) const {
    if (!pattern) return -1;
    int n = static_cast<int>(std::strlen(pattern));
    if (n == 0) return 0;
    for (int i = 0; i + n <= m_length; ++i) {
        int k = 0;
        while (k < n && m_data[i + k] == static_cast<unsigned char>(pattern[k])) ++k;
        if (k == n) return i;
    }
    return -1;
}

tmstring tmstring::left(int n) const {
    if (n > m_length) n = m_length;
    if (n <= 0) return tmstring();
    return tmstring(m_data, n);
}

tmstring tmstring::right(int n) const {
    if (n > m_length) n = m_length;
    if (n <= 0) return tmstring();
    // Starts n units before the end: length 10 and n 3 copy units 7 to 9.
    return tmstring(m_data + (m_length - n), n);
}

void tmstring::tonarrow(char* buffer, int size) const {
    if (!buffer || size < 1) return;
    // size counts the closing zero: with size 4 at most three units are written before it, with
    // size 1 none.
    int n = m_length < size - 1 ? m_length : size - 1;
    for (int i = 0; i < n; ++i) buffer[i] = m_data[i] < 256 ? static_cast<char>(m_data[i]) : '?';
    buffer[n] = 0;
}

std::string tmstring::narrow() const {
    std::string out(static_cast<size_t>(m_length), '\0');
    for (int i = 0; i < m_length; ++i) out[i] = m_data[i] < 256 ? static_cast<char>(m_data[i]) : '?';
    return out;
}

std::size_t hash_value(const tmstring& s) {
    // FNV-1a over the code units.
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < s.length(); ++i) {
        // The whole 16-bit unit goes in at one step, so the result differs from a bytewise FNV-1a
        // over the same memory.
        h ^= s[i];
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}
