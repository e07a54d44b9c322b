/*
 * Turns text in a numbered code page into UTF-8 and appends it to the caller's string. UTF-8 input
 * is only validated and copied; other code pages go through the system's converter, by way of
 * UTF-16 on Windows and block by block through iconv elsewhere. Converted text is collected in a
 * local string first, so a failure midway leaves the caller's text untouched.
 */
#include "platform/codepages.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <iconv.h>
#endif

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isutf8(std::string_view text) {
    size_t i = 0;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char b = byte(i);
        size_t n = 0;
        uint32_t low = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms, and F5 upwards only codes past U+10FFFF, so
        // none of them is accepted as a first byte.
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            low = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            low = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            low = 0x10000;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or
        // 3.
        uint32_t code = b & (0x3F >> n);
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char c = byte(i + k);
            if ((c & 0xC0) != 0x80) return false;
            code = code << 6 | (c & 0x3F);
        }
        // low is the smallest code that needs this length: E0 80 80 decodes to 0, below 0x800, and
        // is refused as overlong.
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

#ifndef _WIN32
// iconv's name of a Windows code page.
std::string iconvname(uint32_t codepage) {
    if (codepage == 20127) return "ASCII";
    if (codepage >= 28591 && codepage <= 28606) return "ISO-8859-" + std::to_string(codepage - 28590);
    if (codepage == 20866) return "KOI8-R";
    if (codepage == 21866) return "KOI8-U";
    if (codepage == 10000) return "MACINTOSH";
    return "CP" + std::to_string(codepage);
}
#endif

}  // namespace

bool platformdecode(uint32_t codepage, std::string_view text, std::string& utf8) {
    // Comes before the checks of the code page, so empty text succeeds even with a number refused
    // below.
    if (text.empty()) return true;
    // The system's own defaults (the ANSI, OEM, Mac and thread code pages)
    // and the symbol font are no code pages of a file.
    if (codepage <= 3 || codepage == 42) return false;
    if (codepage == kcodepageutf8) {
        if (!isutf8(text)) return false;
        utf8.append(text);
        return true;
    }
#ifdef _WIN32
    const int n = static_cast<int>(text.size());
    // With no output buffer this call only measures, in UTF-16 units. The flag makes an invalid
    // sequence an error, returned as 0, instead of a substitute character.
    const int units = MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (units <= 0) return false;
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), units);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
    utf8 += out;
    return true;
#else
    iconv_t cd = iconv_open("UTF-8", iconvname(codepage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out;
    std::string in(text);
    char* from = in.data();
    size_t left = in.size();
    char block[1024];
    bool ok = true;
    // A full block is no failure: iconv stops with E2BIG, having advanced from and left, and the
    // next round goes on from there.
    while (left > 0) {
        char* to = block;
        size_t room = sizeof block;
        const size_t done = iconv(cd, &from, &left, &to, &room);
        out.append(block, static_cast<size_t>(to - block));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;  // EILSEQ: a byte the code page does not map; EINVAL: cut short
            break;
        }
    }
    if (ok) {
        // The end of the text: a stateful code page's closing sequence.
        char* to = block;
        size_t room = sizeof block;
        if (iconv(cd, nullptr, nullptr, &to, &room) == static_cast<size_t>(-1)) ok = false;
        out.append(block, static_cast<size_t>(to - block));
    }
    iconv_close(cd);
    if (ok) utf8 += out;
    return ok;
#endif
}
