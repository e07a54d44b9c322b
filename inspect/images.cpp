// Texture images as PNG or JPEG bytes (inspect/images.h).
// The implementations of stb_image (the formats below only, read through
// callbacks), stb_image_write (PNG into memory) and stb_image_resize live
// here; the tests use the same ones.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_ONLY_GIF
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <squish.h>

#include "inspect/images.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

namespace {

using stbibuffer = std::unique_ptr<stbi_uc, decltype(&stbi_image_free)>;

// Decoded pixels, rows top to bottom without gaps: channels 1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA.
struct pixels {
    int width = 0, height = 0, channels = 0;
    // Points into decoded or own, whichever holds the pixels, so it must be set again after either
    // one is replaced.
    const uint8_t* data = nullptr;
    stbibuffer decoded{nullptr, stbi_image_free};   // stb_image's buffer
    std::vector<uint8_t> own;                        // or one of ours
};

std::string number(uint64_t v) { return std::to_string(v); }

std::string toolarge(uint64_t width, uint64_t height) {
    return number(width) + " x " + number(height) + " pixels is more than the " + number(tminspect::kmaximagepixels) +
           " pixels an image may have";
}

// Both decoding paths call this before they take memory for pixels; on false, error holds the
// reason.
bool withinlimit(uint64_t width, uint64_t height, std::string& error) {
    if (width == 0 || height == 0) {
        error = "the image has no pixels (" + number(width) + " x " + number(height) + ")";
        return false;
    }
    // Each side is compared first so that the product cannot overflow: two sides of at most 2^26
    // multiply to at most 2^52. 8192 x 8192 is exactly 2^26 and still passes.
    if (width > uint64_t(tminspect::kmaximagepixels) || height > uint64_t(tminspect::kmaximagepixels) ||
        width * height > uint64_t(tminspect::kmaximagepixels)) {
        error = toolarge(width, height);
        return false;
    }
    return true;
}

// Compares the end of name with ext. Capitals are folded in name but not in ext, so ext has to be
// given in lower case.
bool lowerextension(const std::string& name, const char* ext) {
    const size_t n = std::strlen(ext);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

// What a file is, by its signature (TGA by its name's extension).
std::string formatof(const uint8_t* d, size_t n, const std::string& name) {
    // The length is tested before memcmp, so a file shorter than a signature is not read past its
    // end.
    auto starts = [&](const char* sig, size_t len) { return n >= len && std::memcmp(d, sig, len) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts("\xFF\xD8\xFF", 3)) return "jpeg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
    if (starts("BM", 2)) return "bmp";
    if (starts("8BPS", 4)) return "psd";
    if (starts("DDS ", 4)) return "dds";
    // Reached when no signature matched, so a PNG file named x.tga is still read as PNG.
    if (lowerextension(name, ".tga")) return "tga";
    return std::string();
}

// The format in capitals for messages, "jpeg" as "JPEG".
std::string formatlabel(const std::string& format) {
    std::string s = format;
    for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// ---- stb_image through callbacks --------------------------------------------
// The callbacks notice when the decoder wants bytes past the end of the
// file: stb_image reads zeros there and would give an image whose last rows
// are black. Its buffer is refilled by requests of its buffer's size, the
// last of which may be short; any other short request, or one at the end,
// means the file ended too soon.
struct source {
    // The bytes are borrowed and must outlive the decoding. The callbacks keep pos at or below
    // size, so size - pos cannot wrap around.
    const uint8_t* data;
    size_t size, pos = 0;
    bool overrun = false;
};

// sourceread tells a buffer refill from a direct read by this number, so it has to equal
// stb_image's own buffer size. With another value, the short last refill of a complete file would
// count as an overrun.
constexpr int kstbibuffer = 128;  // stb_image's buffer_start

int sourceread(void* user, char* out, int n) {
    source& s = *static_cast<source*>(user);
    const size_t left = s.size - s.pos;
    const size_t take = std::min(left, size_t(n > 0 ? n : 0));
    // A 300-byte file is refilled with 128, 128 and 44 bytes. The third request asked for 128, so
    // its shortness is accepted; a fourth finds nothing left and sets overrun.
    if (n > 0 && (left == 0 || (take < size_t(n) && n != kstbibuffer))) s.overrun = true;
    std::memcpy(out, s.data + s.pos, take);
    s.pos += take;
    return int(take);
}

// A skip that lands exactly on the end is accepted. One that goes further sets overrun and stops
// at size, which keeps pos in range for the reads that follow.
void sourceskip(void* user, int n) {
    source& s = *static_cast<source*>(user);
    if (n <= 0) return;
    if (size_t(n) > s.size - s.pos) {
        s.overrun = true;
        s.pos = s.size;
    } else {
        s.pos += size_t(n);
    }
}

int sourceeof(void* user) {
    const source& s = *static_cast<const source*>(user);
    return s.pos >= s.size;
}

const stbi_io_callbacks kcallbacks = {sourceread, sourceskip, sourceeof};

const char* kshort = "truncated: the file ends before its image data does";

// Reads the file twice: first its header for the size, which is held against the limit, then the
// pixels. On success out owns stb_image's buffer and data points into it.
bool decodestb(const uint8_t* data, size_t size, const std::string& format, pixels& out, std::string& error) {
    // The callbacks and stb_image exchange lengths as int.
    if (size > size_t(INT_MAX)) {
        error = "the file is larger than 2 GiB";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    {
        // This source lives just for the header pass. The reading moves its position, so the pixel
        // pass below starts again from a new one at 0.
        source s{data, size};
        if (!stbi_info_from_callbacks(&kcallbacks, &s, &width, &height, &channels)) {
            // An overrun takes precedence over stb_image's own reason, which would describe a
            // consequence of the missing bytes.
            error = s.overrun ? kshort : formatlabel(format) + " cannot be decoded: " + stbi_failure_reason();
            return false;
        }
    }
    // A negative size would turn into a huge unsigned number; raised to 0, it is refused as an
    // image without pixels.
    if (!withinlimit(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), error)) return false;
    source s{data, size};
    // The final 0 asks for the channels the file has, so channels describes the returned buffer as
    // well as the file.
    out.decoded.reset(stbi_load_from_callbacks(&kcallbacks, &s, &width, &height, &channels, 0));
    // Tested before the result, because a decoder that ran out of bytes may still have returned an
    // image; that image is freed here.
    if (s.overrun) {
        out.decoded.reset();
        error = kshort;
        return false;
    }
    if (!out.decoded) {
        error = formatlabel(format) + " cannot be decoded: " + stbi_failure_reason();
        return false;
    }
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.data = out.decoded.get();
    return true;
}

// ---- DDS ----------------------------------------------------------------------
// The file: "DDS ", the 124-byte header (height at 8, width at 12, the
// 32-byte pixel format at 72: flags, FourCC, bits per pixel, the R, G, B, A
// masks), with the FourCC "DX10" a 20-byte header after it (DXGI format
// first), then the top mip level of the first surface.
constexpr uint32_t kpfalphapixels = 0x1, kpfalpha = 0x2, kpffourcc = 0x4, kpfrgb = 0x40, kpfluminance = 0x20000;
// The bit in the header's flags that says its pitch field, at 16, is filled in.
constexpr uint32_t kddspitch = 0x8;

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters. The caller makes sure that four bytes are there.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Uses the byte order of le32, so a code read from the file compares directly: "DXT1" is
// 0x31545844.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct ddsmasks {
    // bits is the size of a whole pixel. A mask of 0 means that the pixel lacks that channel.
    uint32_t bits = 0, r = 0, g = 0, b = 0, a = 0;
    bool luminance = false;   // r is grey
};

// The layout of a block-compressed or uncompressed surface.
struct ddslayout {
    // Also chooses the decoder: decodedds hands 0 to decodeuncompressed, which reads masks, and
    // the others to decodeblocks, which does not.
    int squishflags = 0;      // kDxt1/3/5, or 0 for uncompressed
    bool premultiplied = false;
    ddsmasks masks;
};

// Names an unsupported code for the error message.
std::string fourcclabel(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char(code >> (8 * i) & 0xFF);
        // Some writers store a plain format number in the FourCC field. 113, for instance, has
        // zero bytes above its first and is shown as "D3DFMT 113".
        if (c < 0x20 || c > 0x7E) return "D3DFMT " + number(code);
        s += c;
    }
    if (s == "ATI1" || s == "BC4U" || s == "BC4S") return "BC4";
    if (s == "ATI2" || s == "BC5U" || s == "BC5S") return "BC5";
    return "'" + s + "'";
}

std::string dxgilabel(uint32_t format) {
    if (format >= 79 && format <= 81) return "BC4";
    if (format >= 82 && format <= 84) return "BC5";
    if (format >= 94 && format <= 96) return "BC6H";
    if (format >= 97 && format <= 99) return "BC7";
    return "DXGI " + number(format);
}

// Fills the squish flags or the masks for a DXGI format number. The typeless, UNORM and sRGB
// numbers of one format share a layout, and the stored values are taken without conversion.
bool dxgilayout(uint32_t format, ddslayout& l) {
    switch (format) {
    case 70: case 71: case 72: l.squishflags = squish::kDxt1; return true;   // BC1
    case 73: case 74: case 75: l.squishflags = squish::kDxt3; return true;   // BC2
    case 76: case 77: case 78: l.squishflags = squish::kDxt5; return true;   // BC3
    // The masks are in the order bits, r, g, b, a and apply to the pixel read as a little-endian
    // number. Red is the first byte here and so the lowest, 0xFF; in B8G8R8A8 it is the third,
    // 0xFF0000.
    case 27: case 28: case 29: l.masks = {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u}; return true;   // R8G8B8A8
    case 87: case 90: case 91: l.masks = {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u}; return true;   // B8G8R8A8
    // The fourth byte is padding. With an alpha mask of 0 the result is RGB.
    case 88: case 92: case 93: l.masks = {32, 0xFF0000, 0xFF00, 0xFF, 0}; return true;            // B8G8R8X8
    case 85: l.masks = {16, 0xF800, 0x07E0, 0x001F, 0}; return true;                                // B5G6R5
    case 86: l.masks = {16, 0x7C00, 0x03E0, 0x001F, 0x8000}; return true;                           // B5G5R5A1
    default: return false;
    }
}

// One channel of a pixel by its mask, scaled to 0..255.
struct channel {
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0;
    // For the mask 0x07E0 shift becomes 5 and max 63. An empty mask keeps max at 0, which is why
    // the call operator returns before it divides.
    explicit channel(uint32_t m) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uint8_t operator()(uint32_t px) const {
        if (!mask) return 0;
        // Adding half of max rounds to the nearest: 31 of 63 gives (31 * 255 + 31) / 63 = 125. The
        // product is taken in 64 bits because a mask may be up to 32 bits wide.
        return uint8_t((uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

// hdr is the header after the "DDS " mark, d the first pixel and n the bytes from there on. Width
// and height must already have passed withinlimit: with a height of 0, height - 1 would wrap
// around.
bool decodeuncompressed(const uint8_t* hdr, const uint8_t* d, size_t n, uint32_t width, uint32_t height,
                        const ddsmasks& m, pixels& out, std::string& error) {
    if (m.bits != 8 && m.bits != 16 && m.bits != 24 && m.bits != 32) {
        error = "DDS pixels of " + number(m.bits) + " bits are not supported";
        return false;
    }
    // 32 bits are a case apart, since shifting a 32-bit value by 32 is undefined.
    const uint32_t all = m.bits == 32 ? 0xFFFFFFFFu : (uint32_t(1) << m.bits) - 1;
    if ((m.r | m.g | m.b | m.a) & ~all) {
        error = "the DDS pixel format's masks do not fit its " + number(m.bits) + " bits";
        return false;
    }
    if (!m.r && !m.g && !m.b && !m.a) {
        error = "the DDS pixel format has no channel masks";
        return false;
    }
    const size_t bytes = m.bits / 8;
    const uint64_t row = uint64_t(width) * bytes;
    uint64_t pitch = row;
    const uint64_t stated = le32(hdr + 16);
    // The stated pitch is believed when it adds at most 3 bytes to a row, as alignment to 4 does.
    // Five pixels of 24 bits take 15 bytes, so 16 is accepted; 40 would be ignored and the rows
    // read as packed.
    if ((le32(hdr + 4) & kddspitch) && stated >= row && stated <= row + 3) pitch = stated;
    // The last row needs no padding after it: two rows of 15 bytes at a pitch of 16 need 31 bytes,
    // not 32.
    const uint64_t need = pitch * (height - 1) + row;
    if (need > n) {
        error = "truncated: " + number(width) + " x " + number(height) + " DDS pixels need " + number(need) +
                " bytes, the file holds " + number(n) + " after the header";
        return false;
    }
    // A format with just an alpha mask counts as grey too. Its r mask is 0, so it becomes black
    // with the alpha from the file, in two channels.
    const bool grey = m.luminance || (!m.r && !m.g && !m.b);
    const int channels = (grey ? 1 : 3) + (m.a ? 1 : 0);
    const channel r(m.r), g(m.g), b(m.b), a(m.a);
    // Exactly as many bytes as the loop below writes. With the pixel limit and at most four
    // channels this stays within 2^28.
    out.own.resize(size_t(width) * height * channels);
    uint8_t* o = out.own.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p = d + pitch * y;
        for (uint32_t x = 0; x < width; ++x, p += bytes) {
            uint32_t px = 0;
            // Lowest byte first, the order the masks are meant for; it also serves pixels of 3
            // bytes.
            for (size_t i = 0; i < bytes; ++i) px |= uint32_t(p[i]) << (8 * i);
            if (grey) {
                *o++ = r(px);
            } else {
                *o++ = r(px);
                *o++ = g(px);
                *o++ = b(px);
            }
            if (m.a) *o++ = a(px);
        }
    }
    out.width = int(width);
    out.height = int(height);
    out.channels = channels;
    out.data = out.own.data();
    return true;
}

bool decodeblocks(const uint8_t* d, size_t n, uint32_t width, uint32_t height, const ddslayout& l, pixels& out,
                  std::string& error) {
    // Rounded up, because a partly covered block is stored whole: a width of 5 takes (5 + 3) / 4 =
    // 2 blocks.
    const uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    const size_t blocksize = l.squishflags == squish::kDxt1 ? 8 : 16;
    const uint64_t need = across * down * blocksize;
    if (need > n) {
        error = "truncated: " + number(width) + " x " + number(height) + " DDS pixels need " + number(need) +
                " bytes, the file holds " + number(n) + " after the header";
        return false;
    }
    out.own.assign(size_t(width) * height * 4, 0);
    uint8_t block[64];
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx) {
            // Writes 16 RGBA pixels, row by row, into block. Blocks lie in the file from left to
            // right, then downwards.
            squish::Decompress(block, d + (by * across + bx) * blocksize, l.squishflags);
            // Pixels beyond the right or lower edge are dropped. At a width of 5 the second block
            // of a row gives only its first column.
            for (uint32_t py = 0; py < 4 && by * 4 + py < height; ++py)
                for (uint32_t px = 0; px < 4 && bx * 4 + px < width; ++px)
                    std::memcpy(&out.own[((by * 4 + py) * width + bx * 4 + px) * 4], block + (py * 4 + px) * 4, 4);
        }
    // Divides the colours by alpha, rounded to the nearest: 64 at alpha 128 gives (64 * 255 + 64)
    // / 128 = 128. A colour greater than its alpha would pass 255 and is cut off there.
    if (l.premultiplied)
        for (size_t i = 0; i < out.own.size(); i += 4) {
            const unsigned alpha = out.own[i + 3];
            // There is nothing to divide by at alpha 0, so these pixels keep their stored colour.
            if (!alpha) continue;
            for (size_t c = 0; c < 3; ++c)
                out.own[i + c] = uint8_t(std::min(255u, (out.own[i + c] * 255u + alpha / 2) / alpha));
        }
    out.width = int(width);
    out.height = int(height);
    out.channels = 4;
    out.data = out.own.data();
    return true;
}

// Turns the header into a ddslayout, checks the size and passes the bytes after the header on to
// one of the two decoders. Each length is checked before the fields it covers are read, so n -
// offset cannot wrap around.
bool decodedds(const uint8_t* d, size_t n, pixels& out, std::string& error) {
    constexpr size_t kheader = 4 + 124, kdx10 = 20;
    if (n < kheader) {
        error = "truncated: the DDS header needs " + number(kheader) + " bytes, the file holds " + number(n);
        return false;
    }
    const uint8_t* hdr = d + 4;
    const uint32_t height = le32(hdr + 8), width = le32(hdr + 12);
    // The flags follow at 4, after the four bytes with which the pixel format starts and which are
    // not examined.
    const uint8_t* pf = hdr + 72;
    const uint32_t pfflags = le32(pf + 4), code = le32(pf + 8);
    size_t offset = kheader;
    ddslayout l;
    // A FourCC decides alone: the masks are not looked at when its flag is set.
    if (pfflags & kpffourcc) {
        if (code == fourcc("DX10")) {
            if (n < kheader + kdx10) {
                error = "truncated: the DDS header with its DX10 part needs " + number(kheader + kdx10) +
                        " bytes, the file holds " + number(n);
                return false;
            }
            const uint32_t format = le32(d + kheader);
            if (!dxgilayout(format, l)) {
                error = "DDS format " + dxgilabel(format) + " is not supported";
                return false;
            }
            // The pixels start after the second header.
            offset += kdx10;
        } else if (code == fourcc("DXT1")) {
            l.squishflags = squish::kDxt1;
        } else if (code == fourcc("DXT2") || code == fourcc("DXT3")) {
            l.squishflags = squish::kDxt3;
            // DXT2 and DXT3 have the same blocks and differ in this alone, as do DXT4 and DXT5
            // below.
            l.premultiplied = code == fourcc("DXT2");
        } else if (code == fourcc("DXT4") || code == fourcc("DXT5")) {
            l.squishflags = squish::kDxt5;
            l.premultiplied = code == fourcc("DXT4");
        } else {
            error = "DDS format " + fourcclabel(code) + " is not supported";
            return false;
        }
    } else if (pfflags & (kpfrgb | kpfluminance | kpfalpha)) {
        l.masks.bits = le32(pf + 12);
        // With both flags set RGB wins, and the three colour masks are read.
        l.masks.luminance = !(pfflags & kpfrgb) && (pfflags & kpfluminance);
        // With the alpha flag alone the colour masks stay 0, by which decodeuncompressed
        // recognises an alpha-only image.
        if (pfflags & (kpfrgb | kpfluminance)) {
            l.masks.r = le32(pf + 16);
            if (!l.masks.luminance) {
                l.masks.g = le32(pf + 20);
                l.masks.b = le32(pf + 24);
            }
        }
        // Without one of these flags the alpha field is ignored, whatever it contains, and the
        // image has no alpha channel.
        if (pfflags & (kpfalphapixels | kpfalpha)) l.masks.a = le32(pf + 28);
    } else {
        // The flags as eight hexadecimal digits, highest first.
        error = "the DDS pixel format (flags 0x" + [&] {
            static const char hex[] = "0123456789abcdef";
            std::string s;
            for (int i = 28; i >= 0; i -= 4) s += hex[pfflags >> i & 0xF];
            return s;
        }() + ") is not supported";
        return false;
    }
    // Comes before both decoders, which compute their sizes on the strength of it and reserve the
    // pixels themselves.
    if (!withinlimit(width, height, error)) return false;
    if (l.squishflags) return decodeblocks(d + offset, n - offset, width, height, l, out, error);
    return decodeuncompressed(hdr, d + offset, n - offset, width, height, l.masks, out, error);
}

// RGBA or grey and alpha whose every alpha is 255, without its alpha.
void dropopaquealpha(pixels& p) {
    // Grey and RGB have no alpha to drop. In the other two layouts alpha is the last channel.
    if (p.channels != 4 && p.channels != 2) return;
    const size_t n = size_t(p.width) * p.height, c = size_t(p.channels);
    for (size_t i = 0; i < n; ++i)
        if (p.data[i * c + c - 1] != 255) return;
    // Filled completely before anything in p changes, because p.data points into one of the two
    // buffers that are replaced next.
    std::vector<uint8_t> packed(n * (c - 1));
    for (size_t i = 0; i < n; ++i) std::memcpy(&packed[i * (c - 1)], p.data + i * c, c - 1);
    p.own = std::move(packed);
    p.decoded.reset();
    // The old pointer is no longer valid once the buffers are exchanged.
    p.data = p.own.data();
    p.channels = int(c - 1);
}

// ---- PNG ------------------------------------------------------------------------
void appendbytes(void* context, void* data, int size) {
    // May be called with the file in several pieces; each is added after the one before.
    auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// Expects rows without gaps, hence the stride of width times channels; at most 2^26 pixels of 4
// channels keep it within an int. The bytes are gathered in a local vector, so out does not change
// on failure.
bool writepng(const pixels& p, const std::string& format, tminspect::textureimage& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!stbi_write_png_to_func(appendbytes, &bytes, p.width, p.height, p.channels, p.data, p.width * p.channels)) {
        error = "the PNG of " + number(uint64_t(p.width)) + " x " + number(uint64_t(p.height)) +
                " pixels could not be written (out of memory)";
        return false;
    }
    out.bytes = std::move(bytes);
    out.mime = "image/png";
    out.width = p.width;
    out.height = p.height;
    out.format = format;
    return true;
}

}  // namespace

bool tminspect::embeddableimage(const uint8_t* data, size_t size, const std::string& name, textureimage& out,
                                std::string& error) {
    if (!data || size == 0) {
        error = "the file is empty";
        return false;
    }
    const std::string format = formatof(data, size, name);
    if (format.empty()) {
        error = "not an image in a format read here (PNG, JPEG, BMP, PSD, GIF, DDS by their signatures, TGA by the name .tga)";
        return false;
    }
    pixels p;
    // PNG and JPEG files are decoded in full as well, although their own bytes are passed on: a
    // truncated one is refused here, and the width and height come from the decoder.
    if (format == "dds" ? !decodedds(data, size, p, error) : !decodestb(data, size, format, p, error)) return false;
    if (format == "png" || format == "jpeg") {
        out.bytes.assign(data, data + size);
        out.mime = format == "png" ? "image/png" : "image/jpeg";
        out.width = p.width;
        out.height = p.height;
        out.format = format;
        return true;
    }
    // Concerns the formats that are written anew. A PNG file has already been returned with the
    // channels it came with.
    dropopaquealpha(p);
    return writepng(p, format, out, error);
}

bool tminspect::scaleddown(const textureimage& in, int maxside, textureimage& out, std::string& error) {
    if (maxside < 1) {
        error = "the largest side must be at least 1 pixel, not " + std::to_string(maxside);
        return false;
    }
    // Decided by the stated size, without decoding anything.
    if (in.width <= maxside && in.height <= maxside) {
        out = in;
        return true;
    }
    pixels p;
    // Judged by the bytes, as in.format names the source and may be "dds" for an image that is now
    // PNG. The empty name rules out TGA, which is known by extension.
    const std::string kind = formatof(in.bytes.data(), in.bytes.size(), std::string());
    if (kind != "png" && kind != "jpeg") {
        error = "the image to scale is neither PNG nor JPEG";
        return false;
    }
    if (!decodestb(in.bytes.data(), in.bytes.size(), kind, p, error)) return false;
    const int64_t w = p.width, h = p.height;
    int64_t nw = maxside, nh = maxside;
    // The longer side becomes maxside and the other follows, rounded to the nearest: 1000 x 300 at
    // 256 gives (300 * 256 + 500) / 1000 = 77. For 4000 x 2 the division gives 0, which is raised
    // to 1.
    if (w >= h)
        nh = std::max<int64_t>(1, (h * maxside + w / 2) / w);
    else
        nw = std::max<int64_t>(1, (w * maxside + h / 2) / h);
    // The decoded size counts from here on, so an image that is already small enough is written at
    // its own size and not enlarged.
    if (w <= maxside && h <= maxside) {  // the stated size was not the file's
        nw = w;
        nh = h;
    }
    pixels scaled;
    scaled.own.resize(size_t(nw) * size_t(nh) * size_t(p.channels));
    // The index of the alpha channel, 1 for grey and alpha, 3 for RGBA. The resampler needs it to
    // weight colours, so that transparent pixels do not tint their neighbours.
    const int alpha = p.channels == 2 || p.channels == 4 ? p.channels - 1 : STBIR_ALPHA_CHANNEL_NONE;
    // The zeros after the sizes are strides and mean rows without gaps, as both buffers have them.
    if (!stbir_resize_uint8_generic(p.data, p.width, p.height, 0, scaled.own.data(), int(nw), int(nh), 0,
                                    p.channels, alpha, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL,
                                    STBIR_COLORSPACE_SRGB, nullptr)) {
        error = "the image could not be scaled to " + number(uint64_t(nw)) + " x " + number(uint64_t(nh)) +
                " pixels (out of memory)";
        return false;
    }
    scaled.width = int(nw);
    scaled.height = int(nh);
    scaled.channels = p.channels;
    scaled.data = scaled.own.data();
    return writepng(scaled, in.format, out, error);
}
