/*
 * Turns code page tokens into an encoding or a number, and searches text by stepping over whole
 * characters as the page defines them.
 */
#include "mqo/codepage.h"

mqocodepage mqocodepagenamed(std::string_view token) {
    if (token.empty() || token == "932") return mqocodepage::cp932;
    if (token == "936") return mqocodepage::cp936;
    if (token == "949") return mqocodepage::cp949;
    if (token == "950") return mqocodepage::cp950;
    if (token.size() == 4) {
        char lower[4];
        for (size_t i = 0; i < 4; ++i) {
            const char c = token[i];
            lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (std::string_view(lower, 4) == "utf8") return mqocodepage::utf8;
    }
    // Other tokens land here, even "utf-8" with its hyphen and "65001".
    return mqocodepage::singlebyte;
}

uint32_t mqocodepagenumber(std::string_view token) {
    if (token.empty()) return 932;
    if (mqocodepagenamed(token) == mqocodepage::utf8) return 65001;
    // Five digits give at most 99999, so number cannot overflow.
    if (token.size() > 5) return 0;
    uint32_t number = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number;
}

std::string_view mqoafterlastseparator(std::string_view path, mqocodepage page) {
    size_t start = 0;
    // A cp932 trail byte can equal the backslash (0x5C), so stepping bytewise could split a
    // character.
    for (size_t i = 0; i < path.size(); i += mqocharacterlength(path, i, page))
        if (path[i] == '\\' || path[i] == '/') start = i + 1;
    return path.substr(start);
}

size_t mqofindatcharacter(std::string_view text, std::string_view pattern, mqocodepage page) {
    for (size_t i = 0; i < text.size(); i += mqocharacterlength(text, i, page))
        if (text.substr(i, pattern.size()) == pattern) return i;
    // An empty pattern gets here only with empty text; otherwise the loop already matched it at 0.
    return pattern.empty() ? 0 : std::string_view::npos;
}
