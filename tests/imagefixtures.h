// Image files of one plain colour, made in memory, for the tests of the
// texture images and for textured models of the page's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {
// A file of w x h pixels, all (r, g, b, a), in the format:
//   "png" (RGBA), "jpeg" (quality 95, no alpha), "bmp" (24 bits; 32 with
//   alpha below 255), "tga" (RLE, RGB; RGBA with alpha below 255), "gif"
//   (two colours, the first used, no alpha), "psd" (raw RGB, or RGBA over
//   white with alpha below 255, as Photoshop stores it: the colour may come
//   back 1 off), "dds" (uncompressed, 32 bits A8R8G8B8), "dds-bgr24" (24
//   bits, no alpha), "dds-rgb565" (16 bits, no alpha), "dds-bc1" (DXT1),
//   "dds-bc2" (DXT3), "dds-bc3" (DXT5).
// JPEG and the BC formats are lossy (pick colours such as 255, 130, 0 that
// the 5-6-5 bits of BC and of 565 hold exactly); every other format keeps
// the colour. Empty for an unknown format.
std::vector<uint8_t> plainimage(const std::string& format, int w, int h, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a = 255);
// The same written to path (UTF-8 on Windows).
void writeplainimage(const std::string& path, const std::string& format, int w, int h, uint8_t r, uint8_t g,
                     uint8_t b, uint8_t a = 255);
// A DDS file's 128-byte start ("DDS " and its header) for w x h pixels with
// the FourCC, for compressed data that follows it.
std::vector<uint8_t> ddsheader(int w, int h, const char* fourcc);
}  // namespace testutil
