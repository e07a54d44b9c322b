// The viewer page (tgc-inspect --html, tr5-mqo-to-tgc --html): written from
// converted models and opened from file:// in Debian's headless Chromium
// with the network refused. The page gets ready with no message in the
// browser's log, lists every part with its decoded name, and draws red only
// where a model is open; screenshots are read with a small PNG decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/version.h"
#include "inspect/document.h"
#include "inspect/gltf.h"
#include "inspect/names.h"
#include "inspect/page.h"
#include "tests/imagefixtures.h"
#include "tests/testutil.h"
#include "tests/texturedmodel.h"
#include "tmfile/node.h"
#include "tmsettings.h"
#include "inspect/checkmodel.h"
#include "tmfile/types.h"

namespace {

namespace fs = std::filesystem;

struct ran {
    int status = -1;
    std::string out, err;
};

ran run(const testutil::tempdir& dir, const std::string& program, const std::vector<std::string>& args) {
    ran r;
    const std::string out = dir.file("run.out"), err = dir.file("run.err");
    r.status = testutil::runprogram(dir.path(), program, args, out, err);
    r.out = testutil::consoletext(out);
    r.err = testutil::consoletext(err);
    return r;
}

// Converts source into dir (as NAME.mqo); the document's path.
std::string convert(const testutil::tempdir& dir, const std::string& source, const std::string& name) {
    fs::copy_file(testutil::fspath(source), testutil::fspath(dir.file(name + ".mqo")),
                  fs::copy_options::overwrite_existing);
    std::string console;
    testutil::runconverter(dir.path(), {"--no-wait", name}, console);
    return dir.file(name + ".tgc");
}

// The browser tests run where the browser is: chromium-headless-shell is a
// program of the build machine, not of the Windows build, whose pages are
// the same bytes as the Linux ones, which the Linux run opens.
#ifndef _WIN32
// The decoded names of the document's geometries, in order.
std::vector<std::string> geometrynames(const std::string& document) {
    tmfile::buildtypeidlist();
    tmfile_file file;
    std::string error;
    EXPECT_TRUE(tminspect::readdocument(document, file, error)) << error;
    std::vector<std::string> names;
    for (const tmfilelink* g = file.rootlink ? file.rootlink->firstchild : nullptr; g; g = g->next)
        if (g->item && g->item->name == tmfile::nameid("geometry"))
            names.push_back(tminspect::decodename(tmxgl::itemstring(const_cast<tmfilelink*>(g))));
    return names;
}

// ---------------------------------------------------------------------------
// The browser.

std::string fileurl(const std::string& path) {
    return "file://" + tminspect::percentencoded(fs::absolute(testutil::fspath(path)).generic_string(), "/");
}

struct browsed {
    int status = -1;
    std::string dom;   // --dump-dom
    std::string log;   // the browser's log (standard error)
};

// Opens url in a fresh profile, nothing from the network (a proxy on a closed
// port), with --dump-dom or --screenshot=PNG as what.
browsed browse(const testutil::tempdir& dir, const std::string& url, const std::string& what) {
    static int profiles = 0;
    const std::string profile = dir.file("profile" + std::to_string(++profiles));
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--enable-unsafe-swiftshader",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--proxy-server=127.0.0.1:9",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--window-size=800,600",
                                     "--virtual-time-budget=20000",
                                     what,
                                     url};
    if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");   // the sandbox refuses to run as root
    browsed b;
    ran r = run(dir, TM_CHROMIUM, args);
    b.status = r.status;
    b.dom = r.out;
    b.log = r.err;
    return b;
}

// The page's own messages in the browser's log: every console line but the
// software renderer's notes about itself.
std::vector<std::string> pagemessages(const std::string& log) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if ((line.find(":CONSOLE") != std::string::npos && line.find("GL Driver Message") == std::string::npos) ||
            line.find("Uncaught") != std::string::npos || line.find("net::ERR") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

std::string htmlunescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    return s;
}

// ---------------------------------------------------------------------------
// A PNG of 8-bit RGB or RGBA, as Chromium writes its screenshots.

struct image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // 3 bytes a pixel, rows top to bottom
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

bool decodepng(const std::string& png, image& img) {
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    int depth = 0, colour = 0, interlace = 0;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) return false;
        if (type == "IHDR") {
            img.width = int(be32(png, at + 8));
            img.height = int(be32(png, at + 12));
            depth = uint8_t(png[at + 16]);
            colour = uint8_t(png[at + 17]);
            interlace = uint8_t(png[at + 20]);
        } else if (type == "IDAT") {
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const int channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (depth != 8 || channels == 0 || interlace != 0 || img.width <= 0 || img.height <= 0) return false;
    const size_t stride = size_t(img.width) * size_t(channels);
    std::vector<uint8_t> raw((stride + 1) * size_t(img.height));
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK ||
        size != raw.size())
        return false;
    std::vector<uint8_t> previous(stride, 0), row(stride);
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* line = &raw[size_t(y) * (stride + 1)];
        const uint8_t filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= size_t(channels) ? row[i - size_t(channels)] : 0, b = previous[i],
                      c = i >= size_t(channels) ? previous[i - size_t(channels)] : 0;
            int predicted = 0;
            if (filter == 1) predicted = a;
            else if (filter == 2) predicted = b;
            else if (filter == 3) predicted = (a + b) / 2;
            else if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            } else if (filter != 0) {
                return false;
            }
            row[i] = uint8_t(line[1 + i] + predicted);
        }
        for (int x = 0; x < img.width; ++x)
            std::memcpy(&img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3], &row[size_t(x) * size_t(channels)], 3);
        previous.swap(row);
    }
    return true;
}

// What a screenshot's drawing area shows: pixels of the open edges' red, of
// grey front faces, of the back faces' purple, of the hinges' blue, and the
// box around the grey ones.
struct pixels {
    int red = 0, grey = 0, back = 0, blue = 0;   // back: the back faces' purple; blue: the hinges
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

// The drawing area: right of the 300-pixel panel, below the view buttons.
constexpr int kviewleft = 302, kviewtop = 40;

pixels count(const image& img) {
    pixels p;
    for (int y = kviewtop; y < img.height; ++y)
        for (int x = kviewleft; x < img.width; ++x) {
            const uint8_t* c = img.at(x, y);
            if (c[0] >= 200 && c[1] <= 70 && c[2] <= 70) ++p.red;
            if (c[2] >= c[1] + 50 && c[0] >= c[1] + 30) ++p.back;
            if (c[2] >= 200 && c[0] <= 90 && c[1] >= 100 && c[1] <= 190) ++p.blue;
            if (std::abs(c[0] - c[1]) <= 6 && std::abs(c[1] - c[2]) <= 6 && c[0] >= 70 && c[0] <= 235) {
                ++p.grey;
                p.left = std::min(p.left, x), p.right = std::max(p.right, x);
                p.top = std::min(p.top, y), p.bottom = std::max(p.bottom, y);
            }
        }
    return p;
}

// The textures' colours in a screenshot's drawing area, lit and filtered as
// the page draws them: how many pixels of each, and their mean column.
struct texturecolours {
    enum { green, blue, yellow, cyan, magenta, kinds };
    int count[kinds] = {};
    double meanx[kinds] = {};
};

texturecolours colours(const image& img) {
    texturecolours t;
    for (int y = kviewtop; y < img.height; ++y)
        for (int x = kviewleft; x < img.width; ++x) {
            const uint8_t* c = img.at(x, y);
            const bool r = c[0] > 90, g = c[1] > 90, b = c[2] > 90;
            const bool nor = c[0] < 50, nog = c[1] < 50, nob = c[2] < 50;
            int kind = -1;
            if (nor && g && nob) kind = texturecolours::green;
            else if (nor && nog && b) kind = texturecolours::blue;
            else if (r && g && nob) kind = texturecolours::yellow;
            else if (nor && g && b) kind = texturecolours::cyan;
            else if (r && nog && b) kind = texturecolours::magenta;
            if (kind < 0) continue;
            ++t.count[kind];
            t.meanx[kind] += x;
        }
    for (int k = 0; k < texturecolours::kinds; ++k)
        if (t.count[k]) t.meanx[k] /= t.count[k];
    return t;
}

class page : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::string(TM_CHROMIUM), "")
            << "chromium-headless-shell was not found when the build was configured (scripts/setup installs it)";
    }

    // NAME.tgc of source converted in dir, and its page NAME.html.
    std::string makepage(const std::string& source, const std::string& name) {
        const std::string document = convert(dir, source, name);
        ran r = run(dir, testutil::binarypath("tgc-inspect"), {"--html", dir.file(name + ".html"), document});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.file(name + ".html");
    }

    // The textured model converted in dir, its images in dir/tex, and its
    // page with them.
    std::string maketexturedpage() {
        testutil::writetexturedmodel(dir.path(), "boxes", "tex");
        // Beside the page, an image under the name of the one not found:
        // the page never reads it (the glTF names it by URI), else its box
        // would be green, not the checker.
        testutil::writeplainimage(dir.file("absent_color.png"), "png", 8, 8, 0, 255, 0);
        std::string console;
        testutil::runconverter(dir.path(), {"--no-wait", "boxes"}, console);
        ran r = run(dir, testutil::binarypath("tgc-inspect"),
                    {"--html", dir.file("boxes.html"), "--textures", dir.file("tex"), dir.file("boxes.tgc")});
        EXPECT_EQ(r.status, 0) << r.err;
        // The file that is no image: one line, and the page all the same.
        EXPECT_EQ(r.err, "tgc-inspect: " + dir.file("tex/broken.png") +
                             ": texture 'broken.png' cannot be embedded: " + unusable)
            << r.err;
        EXPECT_NE(r.out.find(", 4 textures found, 2 missing, 1 unreadable\n"), std::string::npos) << r.out;
        return dir.file("boxes.html");
    }

    image shot(const std::string& html, const std::string& hash) {
        const std::string png = dir.file("shot" + std::to_string(++shots) + ".png");
        browsed b = browse(dir, fileurl(html) + hash, "--screenshot=" + png);
        EXPECT_EQ(b.status, 0) << b.log;
        EXPECT_EQ(pagemessages(b.log), std::vector<std::string>()) << hash;
        image img;
        EXPECT_TRUE(decodepng(testutil::readfile(png), img)) << png;
        EXPECT_EQ(img.width, 800);
        return img;
    }

    pixels screenshot(const std::string& html, const std::string& hash) {
        const image img = shot(html, hash);
        return img.width > kviewleft && img.height > kviewtop ? count(img) : pixels();
    }

    texturecolours textureshot(const std::string& html, const std::string& hash) {
        const image img = shot(html, hash);
        return img.width > kviewleft && img.height > kviewtop ? colours(img) : texturecolours();
    }

    // Why the file that is no image is unreadable.
    const std::string unusable =
        "not an image in a format read here (PNG, JPEG, BMP, PSD, GIF, DDS by their signatures, TGA by the name "
        ".tga)\n";

    testutil::tempdir dir{"page"};
    int shots = 0;
};

struct pagecase {
    std::string source;
    std::vector<std::string> shown;   // decoded names the parts list must show
};

std::vector<pagecase> pagecases() {
    std::vector<pagecase> v = {
        {testutil::datapath("gltf_hole.mqo"), {"octa_hole", "fin", "sliver"}},
        {testutil::datapath("gltf_empty.mqo"), {}},
        {std::string(TM_TEST_CORPUS) + "/ngons_codepage932.mqo", {"でかいほう"}},
        {std::string(TM_TEST_CORPUS) + "/railcar_123_objects.mqo", {}},
    };
    if (testutil::exists(testutil::sharedpath("corpus/tank_135_objects_sjis.mqo")))
        v.push_back({testutil::sharedpath("corpus/tank_135_objects_sjis.mqo"), {"砲塔"}});
    return v;
}

TEST_F(page, GetsReadyAndListsEveryPartByItsDecodedName) {
    for (const pagecase& c : pagecases()) {
        const std::string name = fs::path(c.source).stem().string();
        SCOPED_TRACE(name);
        const std::string html = makepage(c.source, name);
        const std::vector<std::string> names = geometrynames(dir.file(name + ".tgc"));

        // Nothing outside the page is named: no src or href in its markup
        // (outside the scripts) or in what the scripts made of it.
        std::string markup = testutil::readfile(html);
        for (size_t at = markup.find("<script"); at != std::string::npos; at = markup.find("<script", at + 1)) {
            const size_t body = markup.find('>', at), end = markup.find("</script>", at);
            ASSERT_NE(end, std::string::npos);
            markup.erase(body + 1, end - body - 1);
        }
        const std::regex link(R"((src|href|action)\s*=|url\()", std::regex::icase);
        EXPECT_FALSE(std::regex_search(markup, link)) << "the page's markup names another resource";

        browsed b = browse(dir, fileurl(html), "--dump-dom");
        ASSERT_EQ(b.status, 0) << b.log;
        EXPECT_EQ(pagemessages(b.log), std::vector<std::string>());
        const size_t body = b.dom.find("<body");
        EXPECT_NE(b.dom.find("<body data-ready=\"1\""), std::string::npos)
            << (body == std::string::npos ? b.dom : b.dom.substr(body, b.dom.find('>', body) - body + 1)) << "\n"
            << b.log;
        EXPECT_EQ(b.dom.find("data-error"), std::string::npos);
        std::string dom = b.dom;
        for (size_t at = dom.find("<script"); at != std::string::npos; at = dom.find("<script", at + 1))
            dom.erase(dom.find('>', at) + 1, dom.find("</script>", at) - dom.find('>', at) - 1);
        EXPECT_FALSE(std::regex_search(dom, link)) << "the running page names another resource";

        // One entry per geometry, each with its index and decoded name.
        const std::regex entry(R"re(<li data-part="(\d+)"[^>]*><span class="pname">([^<]*)</span>)re");
        std::vector<std::string> listed(names.size());
        size_t entries = 0;
        for (auto it = std::sregex_iterator(b.dom.begin(), b.dom.end(), entry); it != std::sregex_iterator(); ++it) {
            const size_t index = std::stoul((*it)[1].str());
            ASSERT_LT(index, names.size());
            listed[index] = htmlunescape((*it)[2].str());
            ++entries;
        }
        EXPECT_EQ(entries, names.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(listed[i], names[i].empty() ? "(part " + std::to_string(i) + ")" : names[i]) << i;
        // (A decoded name may be the whole entry or a part of it: the tank's
        // turret parts are 砲塔_1, 砲塔_2, ...)
        for (const std::string& shown : c.shown)
            EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                    [&](const std::string& l) { return l.find(shown) != std::string::npos; }))
                << shown;
    }
}

TEST_F(page, RedOnlyWhereTheModelIsOpenBlueOnlyWhenAsked) {
    const std::string open = makepage(testutil::datapath("gltf_hole.mqo"), "hole");
    const pixels withopen = screenshot(open, "#layers=faces,open");
    EXPECT_GT(withopen.red, 100);
    EXPECT_GT(withopen.grey, 2000);
    const pixels facesonly = screenshot(open, "#layers=faces");
    EXPECT_EQ(facesonly.red, 0);
    EXPECT_GT(facesonly.grey, 2000);
    // The default layers show the open edges too; a closed box has none.
    EXPECT_GT(screenshot(open, "").red, 100);
    const std::string box = makepage(testutil::datapath("doc_closed_box.mqo"), "box");
    const pixels closed = screenshot(box, "");
    EXPECT_EQ(closed.red, 0);
    EXPECT_GT(closed.grey, 2000);
    // Its hinge is off by default, blue when asked for.
    EXPECT_EQ(closed.blue, 0);
    EXPECT_GT(screenshot(box, "#layers=faces,hinge").blue, 20);
}

TEST_F(page, APartIsIsolatedAndFramed) {
    // A box inside a shell ten times its size: framed, the box fills the
    // view's middle; were the shell drawn too, its inside (back faces, in
    // their colour) would fill the rest.
    std::string model = testutil::readfile(testutil::datapath("doc_closed_box.mqo"));
    const size_t object = model.find("Object "), eof = model.find("Eof");
    ASSERT_NE(object, std::string::npos);
    std::string shell = model.substr(object, eof - object), scaled;
    shell.replace(shell.find('"') + 1, 0, "shell_");
    bool invertex = false;
    for (size_t at = 0; at < shell.size();) {
        const size_t end = std::min(shell.find('\n', at), shell.size());
        std::string line = shell.substr(at, end - at);
        at = end + 1;
        if (line.find("vertex ") != std::string::npos) invertex = true;
        else if (invertex && line.find('}') != std::string::npos) invertex = false;
        else if (invertex) {
            double x, y, z;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z), 3) << line;
            line = "\t\t" + std::to_string(10 * x) + " " + std::to_string(10 * y) + " " + std::to_string(10 * z);
        }
        scaled += line + "\n";
    }
    model.insert(object, scaled);
    testutil::writefile(dir.file("source.mqo"), model);
    const std::string html = makepage(dir.file("source.mqo"), "boxes");
    ASSERT_EQ(geometrynames(dir.file("boxes.tgc")), (std::vector<std::string>{"shell_box", "box"}));

    const pixels all = screenshot(html, "#view=front");
    const pixels one = screenshot(html, "#view=front&part=1");
    const int centre = (kviewleft + 800) / 2;
    EXPECT_GT(all.grey, 1000);
    EXPECT_EQ(one.back, 0) << "the shell is drawn too";
    EXPECT_GT(one.grey, 20000);
    // Framed alone, the box is about as wide as the shell was.
    EXPECT_GT(one.right - one.left, 8 * (all.right - all.left) / 10) << "the part is not framed";
    EXPECT_GT(one.bottom - one.top, (600 - kviewtop) / 3);
    EXPECT_LT(std::abs((one.left + one.right) / 2 - centre), 20) << "the part is not in the middle";
    browsed b = browse(dir, fileurl(html) + "#part=1", "--dump-dom");
    EXPECT_NE(b.dom.find("<li data-part=\"1\" title=\"box\" class=\"selected\""), std::string::npos);
}

TEST_F(page, EachTextureShowsItsColourOnItsFaces) {
    const std::string html = maketexturedpage();
    // Left to right: green (PNG), blue (BMP), yellow (TGA), cyan (DDS), and
    // the checker's magenta on the two boxes whose image is not there or no
    // image. The layer is on by default, and named in the address.
    for (const std::string hash : {"#view=front", "#view=front&layers=faces,textures"}) {
        SCOPED_TRACE(hash);
        const texturecolours on = textureshot(html, hash);
        for (int k = 0; k < texturecolours::kinds; ++k) EXPECT_GT(on.count[k], 1000) << k;
        for (int k = 0; k + 1 < texturecolours::kinds; ++k) EXPECT_LT(on.meanx[k], on.meanx[k + 1]) << k;
    }
    // Off: the grey faces of a page without textures, none of the colours.
    const texturecolours off = textureshot(html, "#view=front&layers=faces,open,nonmanifold");
    for (int k = 0; k < texturecolours::kinds; ++k) EXPECT_EQ(off.count[k], 0) << k;
    EXPECT_GT(screenshot(html, "#view=front&layers=faces").grey, 20000);
}

TEST_F(page, ThePanelListsEveryTextureAndMarksThePartsWithoutTheirs) {
    const std::string html = maketexturedpage();
    browsed b = browse(dir, fileurl(html), "--dump-dom");
    ASSERT_EQ(b.status, 0) << b.log;
    EXPECT_EQ(pagemessages(b.log), std::vector<std::string>());
    EXPECT_NE(b.dom.find("<body data-ready=\"1\""), std::string::npos);
    // Every name the document holds, in its order, with its state, size and
    // source; the large one scaled down for the page.
    const std::string tex = dir.file("tex");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"green.png", "found · 2100 × 8 png · scaled to 2048 × 8 on this page · " + tex + "/green.png"},
        {"青.bmp", "found · 8 × 8 bmp · " + tex + "/青.bmp"},
        {"Yellow.TGA", "found · 8 × 8 tga · " + tex + "/yellow.tga (letter case differs)"},
        {"cyan.dds", "found · 8 × 8 dds · " + tex + "/cyan.dds"},
        {"absent_color.png", "missing · looked for " + tex + "/absent_color.png"},
        {"absent_normal.png", "missing · looked for " + tex + "/absent_normal.png"},
        {"broken.png", "unreadable · " + tex + "/broken.png: " + unusable.substr(0, unusable.size() - 1)},
    };
    const std::regex entry(
        R"re(<li data-texture="(\d+)" data-state="([a-z ]+)">([^<]*)<span class="tstate">([^<]*)</span></li>)re");
    std::vector<std::pair<std::string, std::string>> listed;
    for (auto it = std::sregex_iterator(b.dom.begin(), b.dom.end(), entry); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), std::to_string(listed.size()));
        const std::string state = (*it)[2].str(), line = htmlunescape((*it)[4].str());
        EXPECT_EQ(line.substr(0, state.size()), state);
        listed.emplace_back(htmlunescape((*it)[3].str()), line);
    }
    EXPECT_EQ(listed, expected);
    // The parts whose texture is not on the page are marked, the others not.
    const std::regex part(R"re(<li data-part="(\d+)"([^>]*)>)re");
    std::vector<std::string> marked;
    for (auto it = std::sregex_iterator(b.dom.begin(), b.dom.end(), part); it != std::sregex_iterator(); ++it)
        if ((*it)[2].str().find("data-texture=\"absent\"") != std::string::npos) marked.push_back((*it)[1].str());
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, (std::vector<std::string>{"4", "5"}));
    EXPECT_NE(b.dom.find("texture missing"), std::string::npos);
    EXPECT_NE(b.dom.find("texture unreadable"), std::string::npos);
}

TEST_F(page, TheConvertersPageHasTheImagesItsRuleFinds) {
    // The images beside the model: a relative path, an absolute one that is
    // not there and a Shift-JIS name all find theirs by the model's rule.
    testutil::writetexturedmodel(dir.path(), "boxes", ".");
    std::string console;
    EXPECT_EQ(testutil::runconverter(dir.path(), {"--no-wait", "--html", "boxes"}, console), 0) << console;
    // The file that is no image: one line, right before the page's.
    const size_t warning = console.find("WARNING:  texture 'broken.png' cannot be shown on the page ('broken.png'): " +
                                        unusable);
    ASSERT_NE(warning, std::string::npos) << console;
    const size_t writing = console.find("writing 'boxes.html' -> ");
    EXPECT_EQ(writing, console.find('\n', warning) + 1) << console;
    EXPECT_NE(console.find(", 4 textures found, 2 missing, 1 unreadable\n", writing), std::string::npos) << console;
    const texturecolours on = textureshot(dir.file("boxes.html"), "#view=front");
    for (int k = 0; k < texturecolours::kinds; ++k) EXPECT_GT(on.count[k], 1000) << k;
    for (int k = 0; k + 1 < texturecolours::kinds; ++k) EXPECT_LT(on.meanx[k], on.meanx[k + 1]) << k;
}

TEST_F(page, AModelInManyPiecesIsOneModel) {
    // A large model's base64 is split over script elements; here pieces of
    // 3 KB show the same parts and the same picture as one piece.
    const std::string whole = makepage(testutil::datapath("gltf_hole.mqo"), "hole");
    tmfile::buildtypeidlist();
    tmfile_file file;
    std::string error, html;
    ASSERT_TRUE(tminspect::readdocument(dir.file("hole.tgc"), file, error)) << error;
    tminspect::gltfsummary summary;
    ASSERT_TRUE(tminspect::buildpage(file, "hole", kversion, html, summary, error, 3000)) << error;
    size_t pieces = 0;
    for (size_t at = html.find("class=\"tgc-model\""); at != std::string::npos; at = html.find("class=\"tgc-model\"", at + 1))
        ++pieces;
    EXPECT_GE(pieces, 2u);
    testutil::writefile(dir.file("pieces.html"), html);
    const pixels one = screenshot(whole, "#layers=faces,open"), many = screenshot(dir.file("pieces.html"), "#layers=faces,open");
    EXPECT_GT(many.red, 100);
    EXPECT_EQ(many.red, one.red);
    EXPECT_EQ(many.grey, one.grey);
}

#endif  // the browser tests

// ---------------------------------------------------------------------------
// Without the browser: the page's size, bad documents, the converter's page.

TEST(pagefile, StaysNearTheGlbAndRefusesBadDocuments) {
    testutil::tempdir dir("pagefile");
    const std::string document = convert(dir, std::string(TM_TEST_CORPUS) + "/railcar_123_objects.mqo", "car");
    const std::string inspect = testutil::binarypath("tgc-inspect");
    ran html = run(dir, inspect, {"--html", dir.file("car.html"), document});
    ASSERT_EQ(html.status, 0) << html.err;
    ran glb = run(dir, inspect, {"--gltf", dir.file("car.glb"), document});
    ASSERT_EQ(glb.status, 0) << glb.err;
    // One summary line each, the same totals.
    EXPECT_EQ(html.out.substr(html.out.find(": ")), glb.out.substr(glb.out.find(": ")));
    EXPECT_EQ(std::count(html.out.begin(), html.out.end(), '\n'), 1);
    const double pagesize = double(fs::file_size(testutil::fspath(dir.file("car.html"))));
    const double glbsize = double(fs::file_size(testutil::fspath(dir.file("car.glb"))));
    EXPECT_LE(pagesize, 1.5 * glbsize + 3e6);
    // -v: the summary per material and geometry before the line.
    ran verbose = run(dir, inspect, {"-v", "--html", dir.file("v.html"), document});
    EXPECT_GT(std::count(verbose.out.begin(), verbose.out.end(), '\n'), 123);
    EXPECT_EQ(verbose.out.substr(verbose.out.rfind(": ", verbose.out.size() - 2)),
              html.out.substr(html.out.rfind(": ")));

    const std::string bytes = testutil::readfile(document);
    testutil::writefile(dir.file("truncated.tgc"), bytes.substr(0, bytes.size() / 2));
    for (const std::string bad : {"missing.tgc", "truncated.tgc"}) {
        SCOPED_TRACE(bad);
        ran r = run(dir, inspect, {"--html", dir.file("bad.html"), dir.file(bad)});
        ran g = run(dir, inspect, {"--gltf", dir.file("bad.glb"), dir.file(bad)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, g.err);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testutil::exists(dir.file("bad.html")));
    }
}

TEST(pagefile, TheConverterWritesThePageOfItsDocument) {
    testutil::tempdir dir("converterpage");
    fs::copy_file(testutil::fspath(testutil::datapath("doc_open_roof.mqo")), testutil::fspath(dir.file("roof.mqo")));
    fs::create_directories(testutil::fspath(dir.file("out")));
    struct pagerun {
        std::vector<std::string> args;
        std::string page;   // the page it writes, "" for none
        int status;
    };
    const pagerun runs[] = {
        {{"--no-wait", "roof"}, "", 0},
        {{"--no-wait", "--html", "roof"}, "roof.html", 0},
        {{"--no-wait", "roof", "--html=out/p.html"}, "out/p.html", 0},
        {{"--no-wait", "-o", "out/doc.tgc", "--html", "roof"}, "out/doc.html", 0},
        {{"--no-wait", "--html=nofolder/p.html", "roof"}, "", 255},
    };
    for (const pagerun& p : runs) {
        std::string shown;
        for (const std::string& a : p.args) shown += a + " ";
        SCOPED_TRACE(shown);
        for (const char* old : {"roof.html", "out/p.html", "out/doc.html", "roof.tgc", "out/doc.tgc"})
            fs::remove(testutil::fspath(dir.file(old)));
        std::string console;
        const int status = testutil::runconverter(dir.path(), p.args, console);
        EXPECT_EQ(status == -1 ? 255 : status, p.status) << console;
        const std::string document = dir.file(p.page == "out/doc.html" ? "out/doc.tgc" : "roof.tgc");
        ASSERT_TRUE(testutil::exists(document)) << console;
        // The line after the summary: the page, or why it could not be written.
        const size_t summary = console.find("writing '");
        ASSERT_NE(summary, std::string::npos) << console;
        const size_t next = console.find('\n', summary) + 1;
        const std::string after = console.substr(next, console.find('\n', next) - next);
        for (const char* page : {"roof.html", "out/p.html", "out/doc.html"})
            EXPECT_EQ(testutil::exists(dir.file(page)), p.page == page) << page;
        if (p.status != 0) {
            EXPECT_EQ(after.rfind("ERROR:  cannot write the page 'nofolder/p.html': ", 0), 0u) << console;
            continue;
        }
        if (p.page.empty()) {
            EXPECT_EQ(console.find(".html"), std::string::npos) << console;
            continue;
        }
        EXPECT_EQ(after, "writing '" + p.page + "' -> 2 geometry nodes, 2 materials, 4 triangles, 8 open edges, "
                                                "0 non-manifold edges, 1 hinge axes, 0 zero normals replaced")
            << console;
        // The same page as the inspector writes of the document.
        fs::create_directories(testutil::fspath(dir.file("again")));
        const std::string again = dir.file("again/" + fs::path(p.page).filename().string());
        ASSERT_EQ(run(dir, testutil::binarypath("tgc-inspect"), {"--html", again, document}).status, 0);
        EXPECT_TRUE(testutil::readfile(again) == testutil::readfile(dir.file(p.page)));
    }
}

}  // namespace
