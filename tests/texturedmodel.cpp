/*
 * Writes a text model of textured boxes and the image files that go with it. One table drives
 * both: writetexturedmodel makes a material and an object from each row, in the same order, so a
 * row's index is also the material number its faces use.
 */
#include "texturedmodel.h"

#include <cstdio>
#include <filesystem>

#include "imagefixtures.h"
#include "testutil.h"

const std::vector<testutil::texturedbox>& testutil::texturedboxes() {
    static const std::vector<texturedbox> boxes = {
        {"green", "maps\\green.png", "green.png", "green.png", "green.png", "png", 2100, 8, 0, 255, 0},
        {"blue", "\x90\xC2.bmp", "\x90\xC2.bmp", "青.bmp", "青.bmp", "bmp", 8, 8, 0, 0, 255},
        {"yellow", "C:\\tex\\Yellow.TGA", "Yellow.TGA", "Yellow.TGA", "yellow.tga", "tga", 8, 8, 255, 255, 0},
        {"cyan", "cyan.dds", "cyan.dds", "cyan.dds", "cyan.dds", "dds-bc1", 8, 8, 0, 255, 255},
        {"absent", "absent_color.png", "absent_color.png", "absent_color.png", "", "", 0, 0, 0, 0, 0},
        {"broken", "broken.png", "broken.png", "broken.png", "broken.png", "", 0, 0, 0, 0, 0},
    };
    return boxes;
}

void testutil::writetexturedmodel(const std::string& dir, const std::string& name, const std::string& folder) {
    const std::vector<texturedbox>& boxes = texturedboxes();
    std::string model = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial " + std::to_string(boxes.size()) + " {\n";
    for (const texturedbox& b : boxes)
        model += "\t\"" + b.material +
                 "\" shader(3) col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) "
                 "tex(\"" + b.texture + "\")\n";
    model += "}\n";
    const char* corners[8] = {"-40 40 40", "-40 -40 40", "40 40 40", "40 -40 40",
                              "40 40 -40", "40 -40 -40", "-40 40 -40", "-40 -40 -40"};
    // Indices into corners. Two faces sharing an edge run along it in opposite directions, as 0 2
    // 3 1 and 2 4 5 3 do with 2 3, so the box is closed and its faces are all turned the same way.
    const char* faces[6] = {"0 2 3 1", "2 4 5 3", "4 6 7 5", "6 0 1 7", "6 4 2 0", "1 3 5 7"};
    for (size_t i = 0; i < boxes.size(); ++i) {
        // The centres run from -250 to 250 in steps of 100. Boxes 80 wide thus leave gaps of 20.
        const int offset = 100 * int(i) - 250;
        model += "Object \"" + boxes[i].material + "\" {\n\tfacet 59.5\n\tvertex 8 {\n";
        for (const char* c : corners) {
            int x, y, z;
            std::sscanf(c, "%d %d %d", &x, &y, &z);
            model += "\t\t" + std::to_string(x + offset) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
        }
        model += "\t}\n\tface 6 {\n";
        for (const char* f : faces)
            model += std::string("\t\t4 V(") + f + ") M(" + std::to_string(i) +
                     ") UV(0.00000 0.00000 1.00000 0.00000 1.00000 1.00000 0.00000 1.00000)\n";
        model += "\t}\n}\n";
    }
    model += "Eof\n";
    writefile(dir + "/" + name + ".mqo", model);
    std::filesystem::create_directories(fspath(dir + "/" + folder));
    for (const texturedbox& b : boxes) {
        // The model still names this texture, so its file is missing on purpose.
        if (b.file.empty()) continue;
        const std::string path = dir + "/" + folder + "/" + b.file;
        // An empty format puts plain text under an image's name, giving a file that exists but
        // cannot be decoded.
        if (b.format.empty()) writefile(path, "this is no image\n");
        else writeplainimage(path, b.format, b.width, b.height, b.r, b.g, b.b);
    }
}
