// Texture images as the glTF export embeds them and the viewer page draws
// them: PNG or JPEG file bytes, whatever the model's image file was.
//
// PNG and JPEG files are kept as they are (decoded once to check that they
// can be); BMP, TGA, PSD (its composited image), GIF (its first frame) and
// DDS (the top mip level of the first surface: uncompressed RGB, RGBA,
// luminance or alpha by the pixel format's masks, and BC1, BC2, BC3, named
// DXT1 to DXT5 or by a DX10 header) are decoded and written as PNG with the
// channels they have (grey, grey and alpha, RGB or RGBA; alpha only when
// some pixel is not opaque). DXT2 and DXT4 hold premultiplied colours, which
// are divided by alpha; a PSD's merged image is over white, which stb_image
// takes off. A format is known by the file's
// signature; TGA, which has none, by the name's extension.
//
// Decoding is stb_image's, the PNG writer stb_image_write's (its own
// compressor, its default settings), resampling stb_image_resize's and the
// DDS blocks libsquish's: integer work or plain IEEE float operations, so the
// bytes written are the same on every system. All functions may run on
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tminspect {

// An image as a glTF file embeds it and a page draws it.
struct textureimage {
    std::vector<uint8_t> bytes;   // PNG or JPEG file bytes
    std::string mime;             // "image/png" or "image/jpeg"
    int width = 0, height = 0;    // in pixels
    std::string format;           // what the source was: "png", "jpeg", "bmp", "tga", "psd", "gif", "dds"
};

// The largest image decoded, in pixels (width times height); a larger one
// is refused before any pixel memory is taken.
constexpr int64_t kmaximagepixels = int64_t(1) << 26;

// The bytes of an image file as the glTF embeds it (see above). name serves
// only for its extension; the error is the reason alone ("not an image",
// "DDS format BC7 is not supported", "truncated: ..."), without the name.
// False (out untouched) when the file cannot be used.
bool embeddableimage(const uint8_t* data, size_t size, const std::string& name, textureimage& out, std::string& error);

// The image scaled down (aspect kept, each side rounded to the nearest pixel,
// at least 1) so that neither side exceeds maxside pixels, as PNG; an image
// already within it is returned as it is. Resampled with the Mitchell filter
// in sRGB space, weighted by alpha. format stays the source's.
bool scaleddown(const textureimage& in, int maxside, textureimage& out, std::string& error);

}  // namespace tminspect
