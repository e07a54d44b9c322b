// A textured model for the tests of the glTF export, the page and the
// texture check: six closed boxes side by side along X, left to right, each
// an object of its own material with its own texture, and the images the
// test makes for them (plain colours, tests/imagefixtures.h) in a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct texturedbox {
    std::string material;  // the material's name
    std::string texture;   // tex("...") as the model names it (bytes, CP932)
    std::string stored;    // the document's name (bytes): the texture's file name
    std::string shown;     // the name decoded (UTF-8)
    std::string file;      // the image file made in the folder (UTF-8), "" for none
    std::string format;    // its format (imagefixtures.h), "" for bytes that are no image
    int width, height;
    uint8_t r, g, b;
};

// The boxes, left to right: a PNG 2100 pixels wide (larger than the page
// takes), a BMP under a Shift-JIS name, a TGA found only by letter case, a
// BC1 DDS, a "_color" texture that is not there (nor its normal map), and a
// file that is no image.
const std::vector<texturedbox>& texturedboxes();

// Writes the model as dir/name.mqo and the images into dir/folder.
void writetexturedmodel(const std::string& dir, const std::string& name, const std::string& folder);

}  // namespace testutil
