// Texture images for the glTF and the page: each format's plain colour
// comes out as the colour made, PNG and JPEG as they are, a file that cannot
// be used as false with its reason, large images scaled down, the same PNG
// bytes on every system.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inspect/images.h"
#include "tests/imagefixtures.h"
#include "platform/digest.h"

namespace {

using tminspect::textureimage;
using bytes = std::vector<uint8_t>;

struct decodedpng {
    int width = 0, height = 0, channels = 0;
    bytes pixels;
};

// The PNG decoded by stb_image with its own channels.
decodedpng decodepng(const bytes& png) {
    decodedpng d;
    // The 0 asks stb for no conversion, so channels tells a 3-channel PNG from a 4-channel one and
    // the tests can check which was written. The deleter is stb's own free, since the buffer comes
    // from stb's allocator.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> p(
        stbi_load_from_memory(png.data(), int(png.size()), &d.width, &d.height, &d.channels, 0), stbi_image_free);
    if (p) d.pixels.assign(p.get(), p.get() + size_t(d.width) * d.height * d.channels);
    return d;
}

// How far the pixel farthest from (r, g, b, a) is, in one channel; grey
// channels compare with r, a missing alpha counts as 255.
int farthest(const decodedpng& d, const uint8_t want[4]) {
    // Needs a decoded image: the loop moves on by channels, which must be at least 1. The result
    // is the worst single difference, not a sum: a pixel (250, 132, 0) against (255, 130, 0, 255)
    // differs by 5, 2, 0 and 0 and gives 5.
    int worst = 0;
    const int c = d.channels;
    for (size_t i = 0; i + c <= d.pixels.size(); i += c) {
        const uint8_t* p = &d.pixels[i];
        // Maps 1 to 4 channels onto r, g, b, a: grey is repeated for g and b, and alpha is the
        // last byte when there are 2 or 4 channels. With 1 or 3 channels alpha reads as 255, so an
        // opaque image matches a wanted alpha of 255.
        const int have[4] = {p[0], c >= 3 ? p[1] : p[0], c >= 3 ? p[2] : p[0], c == 2 || c == 4 ? p[c - 1] : 255};
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(have[k] - int(want[k])));
    }
    return worst;
}

// The name matters besides the bytes: 40 letters x called tex.TGA are expected to fail with a
// reason about TGA, while text called tex.png must be reported as not an image.
bool embed(const bytes& file, const std::string& name, textureimage& out, std::string& error) {
    return tminspect::embeddableimage(file.data(), file.size(), name, out, error);
}

std::string sha1hex(const bytes& data) {
    uint8_t digest[20];
    // The fallback text is no hex digest, so a failed digest shows up as a mismatch with the
    // pinned value.
    if (!platformsha1(data.data(), data.size(), digest)) return "(no digest)";
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

struct formatcase {
    const char* fixture;
    const char* format;   // what the result says the source was
    int width, height;
    uint8_t colour[4];
    int tolerance;        // per channel
    // In the table the converted rows expect 3 where alpha is 255 and 4 where it is lower, so an
    // opaque source must come out without an alpha channel.
    int channels;         // of the PNG written (0: passed through)
};

TEST(images, EachFormatComesOutAsTheColourMade) {
    // 5 x 3 and 6 x 9: partial 4 x 4 blocks, odd rows for BMP's padding.
    // 255 and 130 are exact in 5 and 6 bits, as BC and 565 store them.
    const formatcase cases[] = {
        {"png", "png", 5, 3, {255, 130, 0, 255}, 0, 0},
        {"png", "png", 6, 9, {10, 200, 90, 128}, 0, 0},
        {"jpeg", "jpeg", 6, 9, {200, 40, 120, 255}, 6, 0},
        {"bmp", "bmp", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"bmp", "bmp", 6, 9, {10, 200, 90, 128}, 0, 4},
        {"tga", "tga", 5, 3, {0, 130, 255, 255}, 0, 3},
        {"tga", "tga", 6, 9, {10, 200, 90, 128}, 0, 4},
        {"gif", "gif", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"gif", "gif", 6, 9, {1, 2, 3, 255}, 0, 3},
        {"psd", "psd", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"psd", "psd", 6, 9, {10, 200, 90, 128}, 1, 4},
        {"dds", "dds", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"dds", "dds", 6, 9, {10, 200, 90, 128}, 0, 4},
        {"dds-bgr24", "dds", 6, 9, {10, 200, 90, 255}, 0, 3},
        {"dds-rgb565", "dds", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"dds-bc1", "dds", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"dds-bc1", "dds", 8, 4, {0, 130, 255, 255}, 0, 3},
        {"dds-bc2", "dds", 6, 9, {255, 130, 0, 136}, 0, 4},   // 136 is exact in 4 bits
        {"dds-bc3", "dds", 5, 3, {255, 130, 0, 255}, 0, 3},
        {"dds-bc3", "dds", 6, 9, {255, 130, 0, 100}, 0, 4},
    };
    for (const formatcase& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                     " alpha " + std::to_string(c.colour[3]));
        const bytes file = testutil::plainimage(c.fixture, c.width, c.height, c.colour[0], c.colour[1], c.colour[2],
                                                c.colour[3]);
        ASSERT_FALSE(file.empty());
        textureimage image;
        std::string error;
        ASSERT_TRUE(embed(file, std::string("tex.") + c.format, image, error)) << error;
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // PNG and JPEG sources must come back byte for byte, which also keeps a JPEG from being
        // compressed a second time. The other sources are rewritten as PNG.
        if (c.channels == 0) {
            EXPECT_EQ(image.mime, std::string(c.format) == "png" ? "image/png" : "image/jpeg");
            EXPECT_TRUE(image.bytes == file) << "passed through as it is";
        } else {
            EXPECT_EQ(image.mime, "image/png");
        }
        const decodedpng d = decodepng(image.bytes);
        // The size is asserted before the pixels are compared, because farthest needs an image
        // that was really decoded.
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        if (c.channels) {
            EXPECT_EQ(d.channels, c.channels);
        }
        EXPECT_LE(farthest(d, c.colour), c.tolerance);
    }
}

TEST(images, PremultipliedDxt2AndDxt4AreDividedByAlpha) {
    // (255, 130, 0) at alpha 136, premultiplied: (136, 69, 0); the blocks
    // are made from that and marked DXT2 / DXT4.
    const uint8_t straight[4] = {255, 130, 0, 136};
    for (const char* fixture : {"dds-bc2", "dds-bc3"}) {
        SCOPED_TRACE(fixture);
        bytes file = testutil::plainimage(fixture, 8, 8, 136, 69, 0, 136);
        // Byte 87 is the last letter of the FourCC at offset 84. Changing it turns DXT3 into DXT2
        // or DXT5 into DXT4, whose blocks have the same layout but hold premultiplied colour.
        file[84 + 3] = std::string(fixture) == "dds-bc2" ? '2' : '4';
        textureimage image;
        std::string error;
        ASSERT_TRUE(embed(file, "tex.dds", image, error)) << error;
        const decodedpng d = decodepng(image.bytes);
        // A 5-bit channel is up to about 4.1 off after rounding; divided by 136/255 that grows to
        // about 7.7, within the 8 allowed below.
        ASSERT_EQ(d.channels, 4);
        // The 5-6-5 bits of the premultiplied colour, divided by 136/255.
        EXPECT_LE(farthest(d, straight), 8);
    }
}

TEST(images, AGifGivesItsFirstFrame) {
    // The second frame: the second file's image with its colours as the
    // frame's own table.
    const bytes first = testutil::plainimage("gif", 6, 4, 255, 130, 0);
    const bytes second = testutil::plainimage("gif", 6, 4, 0, 130, 255);
    bytes file(first.begin(), first.end() - 1);                       // without the trailer
    // Nine of the descriptor's ten bytes are copied; the tenth, at 28, holds the flags and is
    // replaced by the byte pushed next.
    file.insert(file.end(), second.begin() + 19, second.begin() + 28);   // the image descriptor
    // The top bit announces a table of the frame's own and the low three bits, here 0, give its
    // size: 2 to the power 0 + 1, so 2 colours or 6 bytes.
    file.push_back(0x80);                                             // with a table of 2 colours
    file.insert(file.end(), second.begin() + 13, second.begin() + 19);
    file.insert(file.end(), second.begin() + 29, second.end());
    // The second file alone is the control: its blue result shows that the second image decodes,
    // so orange from the joined file must come from the first frame.
    const bytes* gifs[] = {&file, &second};
    for (const bytes* gif : gifs) {
        textureimage image;
        std::string error;
        ASSERT_TRUE(embed(*gif, "anim.gif", image, error)) << error;
        const uint8_t want[4] = {gif == &file ? uint8_t(255) : uint8_t(0), 130, gif == &file ? uint8_t(0) : uint8_t(255),
                                 255};
        EXPECT_EQ(farthest(decodepng(image.bytes), want), 0) << (gif == &file ? "two frames" : "the second alone");
    }
}

// A DDS with a DX10 header of the DXGI format, then the payload.
bytes dx10(uint32_t dxgi, const bytes& payload, int w = 8, int h = 8) {
    bytes b = testutil::ddsheader(w, h, "DX10");
    // Written low byte first by the shifts, whatever the host's byte order: 71 becomes 47 00 00 00
    // in hex. The five values add 20 bytes to the 128 of the plain header, so the payload starts
    // at 148.
    const uint32_t ext[5] = {dxgi, 3, 0, 1, 0};   // format, 2D, flags, array size, flags
    for (uint32_t v : ext)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The pixel bytes repeated for every pixel of 8 x 8.
bytes repeated(std::initializer_list<uint8_t> pixel) {
    bytes b;
    for (int i = 0; i < 64; ++i) b.insert(b.end(), pixel);
    return b;
}

TEST(images, Dx10HeadersGiveTheirLayout) {
    const bytes bc1 = testutil::plainimage("dds-bc1", 8, 8, 255, 130, 0);
    const bytes bc3 = testutil::plainimage("dds-bc3", 8, 8, 255, 130, 0, 100);
    // The colour bytes 10, 200, 90 tell the channel orders apart: 10 is red in the R8G8B8A8 row
    // and blue in the two B8G8R8 rows. For B8G8R8X8 the fourth byte, 7, must be ignored. In B5G6R5
    // the two bytes read as 0xFC00: red 31 widens to 255 and green 32 to 130.
    const struct {
        const char* what;
        bytes file;
        uint8_t colour[4];
        int channels;
    } cases[] = {
        {"R8G8B8A8", dx10(28, repeated({10, 200, 90, 128})), {10, 200, 90, 128}, 4},
        {"B8G8R8A8", dx10(87, repeated({10, 200, 90, 128})), {90, 200, 10, 128}, 4},
        {"B8G8R8X8", dx10(88, repeated({10, 200, 90, 7})), {90, 200, 10, 255}, 3},
        {"B5G6R5", dx10(85, repeated({0x00, 0xFC})), {255, 130, 0, 255}, 3},   // 11111 100000 00000
        {"BC1", dx10(71, bytes(bc1.begin() + 128, bc1.end())), {255, 130, 0, 255}, 3},
        {"BC3", dx10(77, bytes(bc3.begin() + 128, bc3.end())), {255, 130, 0, 100}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        textureimage image;
        std::string error;
        ASSERT_TRUE(embed(c.file, "tex.dds", image, error)) << error;
        const decodedpng d = decodepng(image.bytes);
        EXPECT_EQ(d.width, 8);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_LE(farthest(d, c.colour), 0);
    }
}

struct badcase {
    const char* what;
    bytes file;
    const char* name;
    const char* reason;   // a part of the error
};

bytes prefix(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + std::min(n, b.size())); }

// Takes b by value, so the source fixture stays intact and calls can be nested to change several
// fields. Stores the low byte first, as DDS does; at + 4 must not pass the end of b.
bytes withu32(bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    return b;
}

TEST(images, AFileThatCannotBeUsedGivesItsReason) {
    const bytes png = testutil::plainimage("png", 64, 64, 1, 2, 3);
    const bytes bmp = testutil::plainimage("bmp", 64, 64, 1, 2, 3);
    const bytes tga = testutil::plainimage("tga", 64, 64, 1, 2, 3);
    const bytes gif = testutil::plainimage("gif", 64, 64, 1, 2, 3);
    const bytes psd = testutil::plainimage("psd", 64, 64, 1, 2, 3);
    const bytes jpeg = testutil::plainimage("jpeg", 64, 64, 1, 2, 3);
    const bytes bc1 = testutil::plainimage("dds-bc1", 8, 8, 255, 0, 0);
    const bytes rgba = testutil::plainimage("dds", 8, 8, 255, 0, 0);
    // PNG holds the width at byte 16 and the height at 20, high byte first: 0x2710 is 10000. The
    // chunk's checksum is left as it was, and the expected reason is the pixel limit: 100000000
    // pixels against 67108864, which is 8192 x 8192.
    bytes hugepng = png;
    hugepng[16] = 0x00, hugepng[17] = 0x00, hugepng[18] = 0x27, hugepng[19] = 0x10;   // width 10000
    hugepng[20] = 0x00, hugepng[21] = 0x00, hugepng[22] = 0x27, hugepng[23] = 0x10;   // height 10000
    bytes numeric = bc1;
    numeric = withu32(numeric, 84, 113);   // D3DFMT A16B16G16R16F
    // DDS offsets changed here: height 12, width 16, pixel format flags 80, FourCC 84, bits per
    // pixel 88, masks 92 to 104. BC1 stores 4 x 4 pixels in 8 bytes, so 8 x 8 needs 32; at 4 bytes
    // a pixel it needs 256. The mask 0xF0000 covers bits 16 to 19, past a 16-bit pixel.
    const badcase cases[] = {
        {"empty", {}, "tex.png", "empty"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "tex.png", "not an image"},
        {"text named .tga", bytes(40, 'x'), "tex.TGA", "TGA"},
        {"PNG cut in its pixels", prefix(png, png.size() / 2), "tex.png", "truncated"},
        {"PNG of 10000 x 10000", hugepng, "tex.png", "10000 x 10000 pixels is more than the 67108864 pixels"},
        {"JPEG cut in its scan", prefix(jpeg, jpeg.size() - 40), "tex.jpg", "truncated"},
        {"BMP cut in its pixels", prefix(bmp, bmp.size() - 100), "tex.bmp", "truncated"},
        {"TGA cut in its pixels", prefix(tga, tga.size() - 10), "tex.tga", "truncated"},
        {"GIF cut in its codes", prefix(gif, gif.size() / 2), "tex.gif", "truncated"},
        {"PSD cut in its channels", prefix(psd, psd.size() - 100), "tex.psd", "truncated"},
        {"DDS header cut", prefix(bc1, 60), "tex.dds", "truncated: the DDS header needs 128 bytes, the file holds 60"},
        {"DDS blocks cut", prefix(bc1, bc1.size() - 1), "tex.dds", "need 32 bytes, the file holds 31"},
        {"DDS pixels cut", prefix(rgba, rgba.size() - 1), "tex.dds", "need 256 bytes, the file holds 255"},
        {"DDS DX10 header cut", prefix(dx10(71, bytes(32, 0x55)), 140), "tex.dds", "DX10 part needs 148 bytes"},
        {"DDS BC7", dx10(98, bytes(64, 0x55)), "tex.dds", "DDS format BC7 is not supported"},
        {"DDS BC6H", dx10(95, bytes(64, 0x55)), "tex.dds", "DDS format BC6H is not supported"},
        {"DDS DXGI float", dx10(2, bytes(64, 0x55)), "tex.dds", "DDS format DXGI 2 is not supported"},
        {"DDS ATI2", withu32(bc1, 84, 0x32495441), "tex.dds", "DDS format BC5 is not supported"},
        {"DDS FourCC of letters", withu32(bc1, 84, 0x42475852), "tex.dds", "DDS format 'RXGB' is not supported"},
        {"DDS D3DFMT number", numeric, "tex.dds", "DDS format D3DFMT 113 is not supported"},
        {"DDS YUV", withu32(rgba, 80, 0x200), "tex.dds", "pixel format (flags 0x00000200) is not supported"},
        {"DDS width 0", withu32(bc1, 16, 0), "tex.dds", "no pixels (0 x 8)"},
        {"DDS of 2^20 x 2^20", withu32(withu32(bc1, 12, 1u << 20), 16, 1u << 20), "tex.dds",
         "1048576 x 1048576 pixels is more than"},
        {"DDS of 12 bits", withu32(rgba, 88, 12), "tex.dds", "DDS pixels of 12 bits are not supported"},
        {"DDS mask past its bits", withu32(withu32(rgba, 88, 16), 92, 0xF0000), "tex.dds", "do not fit its 16 bits"},
        {"DDS without masks", withu32(withu32(withu32(withu32(rgba, 92, 0), 96, 0), 100, 0), 104, 0), "tex.dds",
         "no channel masks"},
    };
    for (const badcase& c : cases) {
        SCOPED_TRACE(c.what);
        textureimage image;
        std::string error;
        EXPECT_FALSE(embed(c.file, c.name, image, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(image.bytes.empty() && image.format.empty());
    }
}

// Every shorter piece of every fixture (under ASan: never a read past the
// data): false with a reason, or, where only bytes after the image are
// missing, the whole image. A DDS needs every byte.
TEST(images, EveryCutFileIsRefusedOrWhole) {
    for (const char* fixture : {"png", "jpeg", "bmp", "tga", "gif", "psd", "dds", "dds-rgb565", "dds-bc1", "dds-bc3"}) {
        SCOPED_TRACE(fixture);
        const bytes file = testutil::plainimage(fixture, 7, 5, 40, 80, 160, 200);
        const bool dds = std::strncmp(fixture, "dds", 3) == 0;
        const std::string name = std::string("tex.") + (dds ? "dds" : fixture);
        for (size_t n = 0; n < file.size(); ++n) {
            textureimage image;
            std::string error;
            // A separate vector of n bytes, rather than a smaller length over the whole file, so
            // that ASan can notice a read at n or beyond.
            const bytes cut = prefix(file, n);
            if (embed(cut, name, image, error)) {
                // Accepting a cut file is allowed for the other formats if the result still has
                // the full 7 x 5 size.
                EXPECT_FALSE(dds) << n << " bytes";
                EXPECT_EQ(image.width, 7);
                EXPECT_EQ(decodepng(image.bytes).height, 5) << n << " bytes";
            } else {
                EXPECT_FALSE(error.empty()) << n << " bytes";
            }
        }
    }
}

// Bytes no fixture has: every byte of a fixture's header set to each of a
// few values, fed whole.
TEST(images, DamagedHeadersNeverCrash) {
    for (const char* fixture : {"png", "jpeg", "bmp", "tga", "gif", "psd", "dds", "dds-bc1"}) {
        SCOPED_TRACE(fixture);
        const bytes file = testutil::plainimage(fixture, 9, 6, 40, 80, 160, 200);
        const std::string name = std::string("tex.") + (std::strncmp(fixture, "dds", 3) == 0 ? "dds" : fixture);
        // 160 bytes reach past the 128-byte DDS header into the data behind it; a shorter file is
        // covered to its end.
        for (size_t at = 0; at < std::min<size_t>(file.size(), 160); ++at)
            for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(0x7F), uint8_t(0xFF)}) {
                bytes damaged = file;
                damaged[at] = v;
                textureimage image;
                std::string error;
                // Acceptance is no failure here, since a changed byte may still make a valid file;
                // a refusal must come with a reason.
                if (!embed(damaged, name, image, error)) {
                    EXPECT_FALSE(error.empty());
                }
            }
    }
}

// The longer side becomes maxside and the other is scaled by the same factor, rounded and kept at
// 1 or more: 1000 x 335 within 100 gives 33.5, so 34.
struct scalecase {
    int width, height, maxside;
    int wantwidth, wantheight;
};

TEST(images, ScaledDownKeepsTheAspectWithinTheLargestSide) {
    const scalecase cases[] = {
        {4096, 100, 2048, 2048, 50},
        {100, 4096, 2048, 50, 2048},
        {3000, 1, 2048, 2048, 1},     // at least one pixel
        {2049, 20, 2048, 2048, 20},
        {1000, 333, 100, 100, 33},    // rounded to the nearest
        {1000, 335, 100, 100, 34},
    };
    for (const scalecase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " within " + std::to_string(c.maxside));
        const uint8_t colour[4] = {255, 130, 0, 160};
        const bytes file = testutil::plainimage("tga", c.width, c.height, colour[0], colour[1], colour[2], colour[3]);
        textureimage image, scaled;
        std::string error;
        ASSERT_TRUE(embed(file, "big.tga", image, error)) << error;
        ASSERT_TRUE(tminspect::scaleddown(image, c.maxside, scaled, error)) << error;
        EXPECT_EQ(scaled.width, c.wantwidth);
        EXPECT_EQ(scaled.height, c.wantheight);
        EXPECT_EQ(scaled.format, "tga");
        EXPECT_EQ(scaled.mime, "image/png");
        const decodedpng d = decodepng(scaled.bytes);
        EXPECT_EQ(d.width, c.wantwidth);
        EXPECT_EQ(d.height, c.wantheight);
        EXPECT_LE(farthest(d, colour), 1);
    }
    // A JPEG becomes a PNG; one within the side is returned as it is.
    const bytes jpeg = testutil::plainimage("jpeg", 300, 200, 200, 40, 120);
    textureimage image, scaled;
    std::string error;
    ASSERT_TRUE(embed(jpeg, "photo.jpg", image, error)) << error;
    ASSERT_TRUE(tminspect::scaleddown(image, 150, scaled, error)) << error;
    EXPECT_EQ(scaled.mime, "image/png");
    EXPECT_EQ(scaled.format, "jpeg");
    EXPECT_EQ(decodepng(scaled.bytes).width, 150);
    EXPECT_EQ(scaled.height, 100);
    // The limit equals the wider side, so nothing is scaled. The variable scaled still holds the
    // smaller PNG from before, which must be replaced by the JPEG's own bytes and type.
    ASSERT_TRUE(tminspect::scaleddown(image, 300, scaled, error)) << error;
    EXPECT_TRUE(scaled.bytes == jpeg);
    EXPECT_EQ(scaled.mime, "image/jpeg");
    EXPECT_FALSE(tminspect::scaleddown(image, 0, scaled, error));
    EXPECT_NE(error.find("at least 1"), std::string::npos) << error;
}

// The PNG bytes of an image with every kind of row (so that the writer's
// filter choice and compressor matter), converted and scaled: pinned, the
// same on every system.
TEST(images, PngBytesAreTheSameOnEverySystem) {
    const int w = 97, h = 61;
    bytes rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            // x * 255 / 96 runs from 0 to 255 along the row, and green does the same down the
            // image. Blue wraps at 256 and so jumps.
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x * 7 + y * 13) & 0xFF);
            p[3] = uint8_t(y < h / 2 ? 255 : (x * 3) & 0xFF);
        }
    bytes tga;
    // stb may hand over the file in pieces, so the lambda appends. It captures nothing, as a plain
    // function pointer is needed, and reaches tga through ctx.
    stbi_write_tga_to_func([](void* ctx, void* data, int size) {
        auto& out = *static_cast<bytes*>(ctx);
        out.insert(out.end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }, &tga, w, h, 4, rgba.data());
    textureimage image, scaled;
    std::string error;
    ASSERT_TRUE(embed(tga, "gradient.tga", image, error)) << error;
    ASSERT_TRUE(tminspect::scaleddown(image, 40, scaled, error)) << error;
    EXPECT_EQ(scaled.width, 40);
    EXPECT_EQ(scaled.height, 25);
    // The digests cover the whole encoded file, so a change in the PNG writer's output shows up
    // even when the pixels stay the same.
    EXPECT_EQ(sha1hex(image.bytes), "314865016c05595dcbcec355f32f4b4c415dc6ce");
    EXPECT_EQ(sha1hex(scaled.bytes), "95ef66b59d6902f39ae78429324fd51c69d31f4f");
    // DDS through libsquish's decoder, from blocks made by hand: every
    // colour index of both BC1 modes.
    bytes dds = testutil::ddsheader(8, 4, "DXT1");
    // A block is two 5-6-5 colours, low byte first, then one byte of 2-bit indices per row. 0xE4
    // is 11 10 01 00, read from the low end, so a row uses indices 0, 1, 2, 3 from left to right.
    const uint8_t blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4,    // c0 > c1: four colours
                                0x1F, 0x00, 0xE0, 0x07, 0xE4, 0xE4, 0xE4, 0xE4};   // c0 <= c1: three and clear
    dds.insert(dds.end(), blocks, blocks + 16);
    ASSERT_TRUE(embed(dds, "indices.dds", image, error)) << error;
    EXPECT_EQ(sha1hex(image.bytes), "74813d8d262594499fa5f2238bd91e9696836adb");
    const decodedpng d = decodepng(image.bytes);
    ASSERT_EQ(d.channels, 4);
    // The top row of the first block: red, blue, then the two mixes, where 255 x 2 / 3 is 170 and
    // 255 / 3 is 85.
    const uint8_t* first = &d.pixels[0];
    EXPECT_EQ(std::vector<int>(first, first + 16), (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255,
                                                                      85, 0, 170, 255}));
    // Pixel 4 of the top row, at 4 bytes a pixel, begins the second block: blue, green, their
    // average (0, 127, 127) and transparent black.
    const uint8_t* second = &d.pixels[4 * 4];
    EXPECT_EQ(std::vector<int>(second, second + 16), (std::vector<int>{0, 0, 255, 255, 0, 255, 0, 255, 0, 127, 127, 255,
                                                                       0, 0, 0, 0}));
}

}  // namespace
