/*
 * Builds small image files of one colour as byte vectors, so tests can know in advance what a
 * decoder should return. One entry point fills RGBA and RGB pixel buffers and picks an encoder by
 * format name: stb for PNG, JPEG, BMP and TGA, squish for the block-compressed DDS data, and
 * hand-written headers and pixel data for the rest. The byte helpers append to the vector, so the
 * order of calls is the file layout. Little-endian helpers serve DDS and GIF, big-endian ones PSD.
 * Nothing is shared between calls.
 */
#include "tests/imagefixtures.h"

#include <stb/stb_image_write.h>

#include <squish.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Write callback for stb: context is the output vector. It appends because stb may deliver one
// image in several pieces.
void appendbytes(void* context, void* data, int size) {
    auto& out = *static_cast<std::vector<uint8_t>*>(context);
    out.insert(out.end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Only the low 16 bits of v are kept; the narrowing casts drop the rest.
void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
void put16be(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}
void put32be(std::vector<uint8_t>& o, uint32_t v) {
    put16be(o, v >> 16);
    put16be(o, v & 0xFFFF);
}

// "DDS " and the 124-byte header: the pixel format's flags, FourCC, bits and
// masks as given.
std::vector<uint8_t> ddsstart(int w, int h, uint32_t pfflags, const char* fourcc, uint32_t bits, uint32_t rmask,
                              uint32_t gmask, uint32_t bmask, uint32_t amask, uint32_t pitchorsize, bool pitch) {
    std::vector<uint8_t> o = {'D', 'D', 'S', ' '};
    put32(o, 124);
    put32(o, 0x1 | 0x2 | 0x4 | 0x1000 | (pitch ? 0x8 : 0x80000));  // caps, height, width, pixel format, pitch/size
    put32(o, uint32_t(h));
    put32(o, uint32_t(w));
    put32(o, pitchorsize);
    put32(o, 0);  // depth
    put32(o, 1);  // mip levels
    // Reserved words. They bring the count to 18 words (72 bytes); the pixel format's 8 words and
    // the 5 closing ones make 72 + 32 + 20 = 124.
    for (int i = 0; i < 11; ++i) put32(o, 0);
    put32(o, 32);
    put32(o, pfflags);
    uint32_t code = 0;
    // Copies exactly four characters, so fourcc needs no terminator. On a little-endian host put32
    // writes them back in reading order; a null fourcc leaves the field 0.
    if (fourcc) std::memcpy(&code, fourcc, 4);
    put32(o, code);
    put32(o, bits);
    put32(o, rmask);
    put32(o, gmask);
    put32(o, bmask);
    put32(o, amask);
    put32(o, 0x1000);  // caps: texture
    for (int i = 0; i < 4; ++i) put32(o, 0);
    return o;
}

// A GIF of two palette colours, every pixel the first: LZW codes of 3 bits
// (minimum code size 2), a clear code before every two pixels so that the
// code size never grows.
std::vector<uint8_t> plaingif(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> o = {'G', 'I', 'F', '8', '9', 'a'};
    put16(o, uint32_t(w));
    put16(o, uint32_t(h));
    o.insert(o.end(), {0x80, 0, 0, r, g, b, 0, 0, 0});  // global table of 2 colours
    o.push_back(0x2C);
    put16(o, 0);
    put16(o, 0);
    put16(o, uint32_t(w));
    put16(o, uint32_t(h));
    o.push_back(0);
    o.push_back(2);  // minimum code size
    std::vector<uint8_t> codes;
    uint32_t acc = 0;
    int nbits = 0;
    // Packs codes from the lowest bit up, as GIF requires. A single pixel emits 4, 0, 5, which
    // gives 4 | 0 << 3 | 5 << 6 = 0x144, stored as the bytes 0x44 and 0x01.
    auto emit = [&](uint32_t code) {
        acc |= code << nbits;
        nbits += 3;
        while (nbits >= 8) {
            codes.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
    };
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i) {
        // With minimum code size 2, clear is 4, end is 5 and the first free entry is 6. Two pixels
        // after a clear add at most that one entry, so 3 bits stay enough.
        if (i % 2 == 0) emit(4);  // clear
        emit(0);
    }
    emit(5);  // end
    // The last code may leave a partial byte, which goes out padded with zero bits.
    if (nbits) codes.push_back(uint8_t(acc));
    // Image data travels in sub-blocks whose length byte allows at most 255; the zero length after
    // the loop ends them.
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t len = std::min<size_t>(255, codes.size() - i);
        o.push_back(uint8_t(len));
        o.insert(o.end(), codes.begin() + i, codes.begin() + i + len);
    }
    o.push_back(0);
    o.push_back(0x3B);
    return o;
}

// A PSD of 8-bit RGB(A) channels, raw (no compression). With alpha, the
// colour is stored as Photoshop's merged image has it: over white.
std::vector<uint8_t> plainpsd(int w, int h, const uint8_t* colour, bool alpha) {
    const int channels = alpha ? 4 : 3;
    uint8_t rgba[4];
    // Blends colour over white with rounding and leaves alpha itself unchanged. Colour 0 at alpha
    // 128 gives (0 + 255 * 127 + 127) / 255 = 127.
    for (int c = 0; c < 4; ++c)
        rgba[c] = c < 3 && alpha ? uint8_t((colour[c] * colour[3] + 255 * (255 - colour[3]) + 127) / 255) : colour[c];
    std::vector<uint8_t> o = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    put16be(o, uint32_t(channels));
    put32be(o, uint32_t(h));
    put32be(o, uint32_t(w));
    put16be(o, 8);  // bits per channel
    put16be(o, 3);  // RGB
    put32be(o, 0);  // colour mode data
    put32be(o, 0);  // image resources
    put32be(o, 0);  // layers and masks
    put16be(o, 0);  // raw image data
    // Raw PSD data is planar: a whole plane of one channel precedes the next.
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < int64_t(w) * h; ++i) o.push_back(rgba[c]);
    return o;
}

}  // namespace

// 0x4 marks the FourCC as valid. The size field stays 0, because the length of the data to follow
// is not passed in.
std::vector<uint8_t> testutil::ddsheader(int w, int h, const char* fourcc) {
    return ddsstart(w, h, 0x4, fourcc, 0, 0, 0, 0, 0, 0, false);
}

std::vector<uint8_t> testutil::plainimage(const std::string& format, int w, int h, uint8_t r, uint8_t g, uint8_t b,
                                          uint8_t a) {
    const uint8_t colour[4] = {r, g, b, a};
    // Alpha of 255 selects the three-channel form of BMP, TGA and PSD; PNG is written with four
    // channels regardless.
    const bool alpha = a != 255;
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint8_t> rgba(n * 4), rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&rgba[i * 4], colour, 4);
        std::memcpy(&rgb[i * 3], colour, 3);
    }
    std::vector<uint8_t> out;
    if (format == "png") {
        stbi_write_png_to_func(appendbytes, &out, w, h, 4, rgba.data(), w * 4);
    } else if (format == "jpeg") {
        stbi_write_jpg_to_func(appendbytes, &out, w, h, 3, rgb.data(), 95);
    } else if (format == "bmp") {
        stbi_write_bmp_to_func(appendbytes, &out, w, h, alpha ? 4 : 3, alpha ? rgba.data() : rgb.data());
    } else if (format == "tga") {
        stbi_write_tga_to_func(appendbytes, &out, w, h, alpha ? 4 : 3, alpha ? rgba.data() : rgb.data());
    } else if (format == "gif") {
        out = plaingif(w, h, r, g, b);
    } else if (format == "psd") {
        out = plainpsd(w, h, colour, alpha);
    } else if (format == "dds") {
        // The masks describe a little-endian 0xAARRGGBB word, so each pixel's bytes follow as b,
        // g, r, a. Masks and byte order must change together.
        out = ddsstart(w, h, 0x40 | 0x1, nullptr, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, uint32_t(w) * 4, true);
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), {b, g, r, a});
    } else if (format == "dds-bgr24") {
        out = ddsstart(w, h, 0x40, nullptr, 24, 0xFF0000, 0xFF00, 0xFF, 0, uint32_t(w) * 3, true);
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), {b, g, r});
    } else if (format == "dds-rgb565") {
        out = ddsstart(w, h, 0x40, nullptr, 16, 0xF800, 0x07E0, 0x001F, 0, uint32_t(w) * 2, true);
        // Scales each channel to 5, 6 or 5 bits, rounding to nearest. For 255, 130, 0 this gives
        // 31, 32 and 0, packed as 0xFC00.
        const uint32_t v = uint32_t((r * 31 + 127) / 255) << 11 | uint32_t((g * 63 + 127) / 255) << 5 |
                           uint32_t((b * 31 + 127) / 255);
        for (size_t i = 0; i < n; ++i) put16(out, v);
    } else if (format == "dds-bc1" || format == "dds-bc2" || format == "dds-bc3") {
        const int flags = format == "dds-bc1" ? squish::kDxt1 : format == "dds-bc2" ? squish::kDxt3 : squish::kDxt5;
        const char* code = format == "dds-bc1" ? "DXT1" : format == "dds-bc2" ? "DXT3" : "DXT5";
        // The size covers whole 4 x 4 blocks, 8 bytes each for DXT1 and 16 otherwise: 5 x 5 pixels
        // in DXT1 take 4 blocks, 32 bytes. CompressImage writes through a bare pointer, so the
        // buffer must have its full size first.
        std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(w, h, flags)));
        squish::CompressImage(rgba.data(), w, h, blocks.data(), flags);
        out = ddsstart(w, h, 0x4, code, 0, 0, 0, 0, 0, uint32_t(blocks.size()), false);
        out.insert(out.end(), blocks.begin(), blocks.end());
    }
    return out;
}

void testutil::writeplainimage(const std::string& path, const std::string& format, int w, int h, uint8_t r,
                               uint8_t g, uint8_t b, uint8_t a) {
    const std::vector<uint8_t> bytes = plainimage(format, w, h, r, g, b, a);
    // Going through u8string makes the path read as UTF-8 instead of the narrow code page on
    // Windows.
    std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
