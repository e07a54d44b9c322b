// Stored names as Unicode text (UTF-8), for glTF and the viewer page.
//
// Names are stored as the model file has them: bytes (code units below 256)
// in the file's code page, or UTF-16 code units. Bytes that are valid UTF-8
// are kept as they are; other bytes are read as CP932, a lead byte and the
// byte after it as one character, and a byte or pair that CP932 does not
// map (a lead byte at the end included) becomes U+FFFD. The table is the
// same on every system (inspect/cp932table.cpp), so the exports are the
// same bytes everywhere. UTF-16 code units are converted as UTF-16 (a lone
// surrogate becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "core/tmstring.h"

namespace tminspect {

// True when bytes is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool validutf8(std::string_view bytes);

// The bytes of a stored name as UTF-8.
std::string decodename(std::string_view bytes);

// A stored name (bytes or UTF-16 code units) as UTF-8.
std::string decodename(const tmstring& name);

// A stored name as one string of bytes, the key by which its texture is
// looked up: its code units when all are below 256, else its UTF-8.
// decodename gives the same text for both forms.
std::string storedname(const tmstring& name);

// Text for a URI: every byte but the unreserved characters (letters, digits,
// '-', '.', '_', '~') and those of alsokept percent-encoded, in capitals.
std::string percentencoded(std::string_view text, std::string_view alsokept = {});

}  // namespace tminspect
