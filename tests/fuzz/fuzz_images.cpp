// The texture images on arbitrary bytes, named .tga so that bytes without a
// signature are read as TGA: false with a reason, or an image whose PNG (or
// the JPEG or PNG passed through) decodes to the size it states, and which
// scales down within 16 pixels. Inputs that state more than 512 Ki pixels
// are left out: a few bytes can state 64 Mi, and the sanitizers take some
// seconds for each Mi to decode and scale, which libFuzzer would report as
// slow (the limit itself is the tests').
// With TM_FUZZ_IMAGES naming a folder, the harness only writes the plain
// fixtures of every format the tests make into it, and exits: the seeds of
// its corpus.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <stb/stb_image.h>

#include "inspect/images.h"
#include "tests/imagefixtures.h"

namespace {

void writeseeds(const std::string& dir) {
    const char* formats[] = {"png", "jpeg", "bmp", "tga", "gif", "psd", "dds", "dds-bgr24", "dds-rgb565", "dds-bc1",
                             "dds-bc2", "dds-bc3"};
    for (const char* format : formats)
        for (int alpha : {255, 100}) {
            const std::string name = dir + "/" + format + "-" + std::to_string(alpha);
            testutil::writeplainimage(name, format, 7, 5, 250, 130, 3, uint8_t(alpha));
            testutil::writeplainimage(name + "-wide", format, 37, 3, 1, 130, 250, uint8_t(alpha));
        }
}

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_images: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("TM_FUZZ_IMAGES")) {
        writeseeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int w = 0, h = 0, c = 0;
    if (size <= size_t(INT_MAX) && stbi_info_from_memory(data, int(size), &w, &h, &c) && int64_t(w) * h > (1 << 19))
        return 0;
    tminspect::textureimage image, small;
    std::string error;
    if (!tminspect::embeddableimage(data, size, "fuzz.tga", image, error)) {
        if (error.empty()) fail("refused", "without a reason");
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || (image.mime != "image/png" && image.mime != "image/jpeg"))
        fail("taken", image.mime + " " + std::to_string(image.width) + "x" + std::to_string(image.height));
    if (!stbi_info_from_memory(image.bytes.data(), int(image.bytes.size()), &w, &h, &c) || w != image.width ||
        h != image.height)
        fail("the bytes given", "are not an image of the size stated");
    if (!tminspect::scaleddown(image, 16, small, error)) fail("scaling down", error);
    if (small.width > 16 || small.height > 16 || small.width < 1 || small.height < 1)
        fail("scaled down", std::to_string(small.width) + "x" + std::to_string(small.height));
    return 0;
}
