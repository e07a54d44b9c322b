// Text in a Windows code page, made UTF-8.
//
// Names in model files are bytes in the file's code page; where they must
// become the names of files (a texture's path, the file --textures writes),
// they are decoded through the system's own tables: iconv on Linux,
// MultiByteToWideChar on Windows. Code pages go by their Windows numbers:
// 932 (Shift-JIS), 936, 949, 950, 65001 (UTF-8) and the single-byte code
// pages (1252, 1251, 437, 28591 ISO-8859-1, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t kcodepageutf8 = 65001;

// Decodes text from the code page into UTF-8 (appended to utf8). False,
// with utf8 as it was, when the system does not know the code page or text
// holds a byte or sequence the code page does not map (for UTF-8: one that
// is not valid UTF-8). The numbers 0 to 3 (the system's own defaults on
// Windows) name no code page. An empty text is true.
bool platformdecode(uint32_t codepage, std::string_view text, std::string& utf8);
