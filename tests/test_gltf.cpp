// tgc-inspect --gltf: converted models written back out as glTF binaries.
// The Khronos validator must accept every one; the triangles, open and
// non-manifold edges read back must be the document's; bad documents fail
// with one line.
#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <bit>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "tests/testutil.h"
#include "tests/texturedmodel.h"
#include "tmfile/node.h"
#include "tmsettings.h"
#include "inspect/checkmodel.h"
#include "inspect/document.h"
#include "tmfile/sealed.h"
#include "tmfile/types.h"

namespace {

namespace fs = std::filesystem;

// The one temporary folder of the tests, with a / for the files in it.
struct tempdir : testutil::tempdir {
    using testutil::tempdir::tempdir;
    // Gives a std::string rather than an fs::path, so the result can be extended with + and put
    // straight into an argument list.
    std::string operator/(const std::string& name) const { return file(name); }
};

// status starts at -1, so a result that was never filled in cannot pass for a program that exited
// with 0.
struct ran {
    int status = -1;
    std::string out, err;
};

// Runs a program in dir with its output in files there.
ran run(const tempdir& dir, const std::string& program, const std::vector<std::string>& args) {
    ran r;
    // The two output files have fixed names, so a later run in the same folder reuses them. Their
    // text is copied into r before returning, which keeps the results of earlier runs intact.
    const std::string out = dir / "run.out", err = dir / "run.err";
    r.status = testutil::runprogram(dir.path(), program, args, out, err);
    r.out = testutil::consoletext(out);
    r.err = testutil::consoletext(err);
    return r;
}

// The file to write comes before the document to read, as on the program's command line. No
// --textures option is passed, so tests that need one call run themselves.
ran inspectgltf(const tempdir& dir, const std::string& glb, const std::string& document) {
    return run(dir, testutil::binarypath("tgc-inspect"), {"--gltf", glb, document});
}

// Converts source in dir; the path of the document.
std::string convert(const tempdir& dir, const std::string& source) {
    // The stem names all three steps: /data/gltf_hole.mqo is copied to gltf_hole.mqo in dir, the
    // converter is given gltf_hole without an extension, and the document is expected as
    // gltf_hole.tgc. The console text is dropped here; a test that needs it calls runconverter
    // directly.
    const std::string name = fs::path(source).stem().string();
    fs::copy_file(source, dir / (name + ".mqo"), fs::copy_options::overwrite_existing);
    std::string console;
    testutil::runconverter(dir.path(), {name}, console);
    return dir / (name + ".tgc");
}

// ---------------------------------------------------------------------------
// What the document holds, read back independently of the exporter.

using point = std::array<float, 3>;
using triangle = std::array<point, 3>;
using side = std::pair<point, point>;

// Makes triangles comparable whatever corner they start at. With corners ordered as 3, 1, 2 the
// result is 1, 2, 3, while 3, 2, 1 gives 1, 3, 2, so a face that was turned over still compares as
// different. Both tests are strict: on a tie for the smallest corner the order stays as given.
triangle rotated(point a, point b, point c) {   // winding kept, smallest corner first
    if (b < a && b < c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}
// The two ends are put in lexicographic order, so a side compares equal whichever way the face or
// line segment ran along it.
side unordered(point a, point b) { return a < b ? side{a, b} : side{b, a}; }

// One geometry in a form that can be compared with the export: corners are held as positions, not
// as indices, because the export is free to number its vertices differently.
struct docgeometry {
    std::string name;
    std::vector<triangle> triangles;        // sorted
    // Multisets, because two separate sides can lie at the same positions and must then be matched
    // by two lines in the export.
    std::multiset<side> once, many;         // sides used by one face, by three or more
    // Kept in stored order and never sorted, so the comparison also checks the order of patches
    // and of the vertices in them.
    std::vector<std::array<float, 2>> uvs;  // every patch's texture set 0, patch after patch
};

// Looks at direct children only and returns the first whose name id matches, or null when there is
// none. Links that carry no item are passed over.
const tmfilelink* child(const tmfilelink* parent, const char* name) {
    const uint64_t id = tmfile::nameid(name);
    for (const tmfilelink* c = parent->firstchild; c; c = c->next)
        if (c->item && c->item->name == id) return c;
    return nullptr;
}
// The named child must exist: the result of child is used without a null check, here and in
// floatsof.
int32_t intof(const tmfilelink* parent, const char* name) { return tmxgl::itemint32(*child(parent, name)->item); }
// The cast does not check the item's type, so the name must be that of an item holding floats.
// Callers use the pointer while their tmfile_file is still in scope.
const float* floatsof(const tmfilelink* parent, const char* name) {
    return static_cast<const float*>(child(parent, name)->item->data());
}

// Walks the root's geometry children and, in each, its patches. Triangles and texture coordinates
// come from the patches, the edge counts from the geometry's own points and faces. If reading
// leaves no root, a failure has been recorded and the list is empty.
std::vector<docgeometry> readdocument(const std::string& path) {
    tmfile::buildtypeidlist();
    tmfile_file file;
    std::string error;
    EXPECT_TRUE(tminspect::readdocument(path, file, error)) << error;
    std::vector<docgeometry> out;
    if (!file.rootlink) return out;
    for (const tmfilelink* g = file.rootlink->firstchild; g; g = g->next) {
        // The root has children of other kinds as well, so the name decides; the patch loop below
        // filters in the same way.
        if (!g->item || g->item->name != tmfile::nameid("geometry")) continue;
        docgeometry d;
        // The cast is needed because the walk holds const links while itemstring is called with a
        // non-const one.
        d.name = tmxgl::itemstring(const_cast<tmfilelink*>(g)).narrow();
        for (const tmfilelink* p = g->firstchild; p; p = p->next) {
            if (!p->item || p->item->name != tmfile::nameid("patch")) continue;
            // All three values count floats, not bytes. With a vf_size of 8 and a vf_coordoffset
            // of 0, the position of vertex 2 starts at float 16. A negative texture offset means
            // that the patch has no set 0.
            const int32_t size = intof(p, "vf_size"), coord = intof(p, "vf_coordoffset"), uv = intof(p, "vf_texcoord0offset");
            const float* v = floatsof(p, "vertices");
            auto at = [&](uint32_t i) { return point{v[i * size + coord], v[i * size + coord + 1], v[i * size + coord + 2]}; };
            std::vector<uint32_t> list = tmxgl::itemindices(*child(p, "indices")->item);
            // The indices are taken three at a time, and a triple that repeats an index is left
            // out because it spans no area. The triangles of the export are not filtered in this
            // way, so an exporter that wrote such a triple would fail the comparison.
            for (size_t t = 0; t + 2 < list.size(); t += 3)
                if (list[t] != list[t + 1] && list[t + 1] != list[t + 2] && list[t] != list[t + 2])
                    d.triangles.push_back(rotated(at(list[t]), at(list[t + 1]), at(list[t + 2])));
            if (uv >= 0)
                for (int32_t i = 0; i < intof(p, "nverts"); ++i) d.uvs.push_back({v[i * size + uv], v[i * size + uv + 1]});
        }
        // Sorted here, and again on the export's side, so that only the set of triangles matters
        // and not their order.
        std::sort(d.triangles.begin(), d.triangles.end());
        // Edges are counted on the geometry's shared points, not on the patch vertices. A point
        // that a patch stores several times, for instance with different normals, would otherwise
        // make a joined edge look open.
        const float* pts = floatsof(g, "points");
        auto at = [&](uint32_t i) { return point{pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]}; };
        std::vector<uint32_t> faces = tmxgl::itemindices(*child(g, "faceindices")->item);
        std::map<std::pair<uint32_t, uint32_t>, int> uses;
        for (size_t f = 0; f + 2 < faces.size(); f += 3)
            for (int k = 0; k < 3; ++k) {
                // The remainder closes the triangle: for k = 2 the side runs from corner 2 back to
                // corner 0.
                uint32_t a = faces[f + k], b = faces[f + (k + 1) % 3];
                // The smaller index goes first in the key, so sides 7-2 and 2-7 of two
                // neighbouring faces add up under {2, 7}. A new key starts at zero.
                ++uses[{std::min(a, b), std::max(a, b)}];
            }
        // A side used exactly twice is an ordinary joined edge and goes in neither set.
        for (const auto& [key, n] : uses) {
            if (n == 1) d.once.insert(unordered(at(key.first), at(key.second)));
            if (n >= 3) d.many.insert(unordered(at(key.first), at(key.second)));
        }
        out.push_back(std::move(d));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The glTF binary read back through tinygltf.

std::vector<float> floats(const tinygltf::Model& m, int accessor) {
    // An accessor gives the type and count, its buffer view says where the bytes lie. Both indices
    // are used unchecked, so the accessor must exist and have a buffer view.
    const tinygltf::Accessor& a = m.accessors[size_t(accessor)];
    const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
    const int n = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    // The result is flat: ten VEC3 elements give 30 floats, with element i starting at 3 * i.
    std::vector<float> out(a.count * size_t(n));
    // The two offsets add up: the view starts somewhere in the buffer, and the accessor starts
    // somewhere in the view.
    const unsigned char* at = m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    // In glTF a view without a byteStride is tightly packed, so a VEC3 then advances by 3 * 4 = 12
    // bytes. An interleaved view gives its own, larger step.
    const size_t stride = v.byteStride ? v.byteStride : size_t(n) * 4;
    // Copied as bytes, so the source does not have to be aligned for float.
    for (size_t i = 0; i < a.count; ++i) std::memcpy(&out[i * size_t(n)], at + i * stride, size_t(n) * 4);
    return out;
}

// Widens 16-bit and 32-bit indices to one type, so callers need not know which width the exporter
// chose. No stride is read, since glTF stores indices tightly packed.
std::vector<uint32_t> indices(const tinygltf::Model& m, int accessor) {
    const tinygltf::Accessor& a = m.accessors[size_t(accessor)];
    const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
    const unsigned char* at = m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    std::vector<uint32_t> out(a.count);
    for (size_t i = 0; i < a.count; ++i) {
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t x;
            std::memcpy(&x, at + 2 * i, 2);
            out[i] = x;
        } else {
            // Any width other than these two is reported as a failure of the test; the copy below
            // then still assumes four bytes.
            EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
            std::memcpy(&out[i], at + 4 * i, 4);
        }
    }
    return out;
}

// Reads the file into memory first and parses it from there. A parse failure is recorded with the
// loader's message, and the result is returned as well so that a test can stop before it uses a
// half-filled model. Warnings are dropped.
bool loadglb(const std::string& path, tinygltf::Model& model) {
    tinygltf::TinyGLTF loader;
    // Embedded images are kept in their buffer views, not decoded.
    loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                             void*) { return true; },
                          nullptr);
    std::string error, warning;
    const std::string bytes = testutil::readfile(path);
    const bool ok = loader.LoadBinaryFromMemory(&model, &error, &warning,
                                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                                unsigned(bytes.size()));
    EXPECT_TRUE(ok) << path << ": " << error;
    return ok;
}

// tinygltf uses -1 for a primitive without a material. The function returns a reference, so the
// empty name has to be static to outlive the call; other names live as long as the model.
const std::string& materialname(const tinygltf::Model& m, int material) {
    static const std::string none;
    return material >= 0 ? m.materials[size_t(material)].name : none;
}

// ---------------------------------------------------------------------------

// The validator runs on node, a program of the build machine, not of the
// Windows build: the Linux build's run checks the .glb files, the same bytes
// on both systems.
#ifndef _WIN32
// The models in a folder, sorted.
std::vector<std::string> models(const fs::path& folder) {
    std::vector<std::string> v;
    // With an error_code a folder that does not exist yields no entries instead of an exception,
    // so an absent corpus just adds no models.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".mqo") v.push_back(e.path().string());
    // The order of a directory listing is unspecified; sorting gives the same folder numbers and
    // the same validator arguments on each run.
    std::sort(v.begin(), v.end());
    return v;
}

// Every model is converted and exported first, then all exports go to a single validator run. A
// build machine without node or the validator fails the test instead of skipping it.
TEST(gltf, TheValidatorAcceptsEveryConvertedModel) {
    ASSERT_NE(std::string(TM_NODE), "") << "node was not found when the build was configured (scripts/setup installs it)";
    const std::string validator = std::string(TM_SOURCE_DIR) + "/tests/gltf/validate.mjs";
    ASSERT_TRUE(testutil::exists(std::string(TM_SOURCE_DIR) + "/tests/gltf/node_modules/gltf-validator/package.json"))
        << "the glTF validator is not installed: run scripts/setup";
    std::vector<std::string> sources = models(TM_TEST_DATA);
    for (const char* folder : {"/examples", "/tests/corpus"})
        for (const std::string& s : models(std::string(TM_SOURCE_DIR) + folder)) sources.push_back(s);
    for (const std::string& s : models(testutil::sharedpath("corpus"))) sources.push_back(s);

    tempdir dir("validate");
    // The script comes first because node takes it as its first argument; the exports are appended
    // after it.
    std::vector<std::string> arguments{validator};
    std::vector<std::string> glbs;
    for (size_t i = 0; i < sources.size(); ++i) {
        // Each model gets a numbered folder of its own, since two source folders may hold models
        // with the same file name.
        const std::string folder = dir / std::to_string(i);
        fs::create_directories(folder);
        const std::string name = fs::path(sources[i]).stem().string();
        fs::copy_file(sources[i], folder + "/" + name + ".mqo");
        // A glTF image URI is relative to the .glb, so the texture has to lie in the same folder
        // for the validator to find it.
        fs::copy_file(testutil::datapath("gltf_texture.png"), folder + "/gltf_texture.png");
        std::string console;
        testutil::runconverter(folder, {name}, console);
        const std::string glb = folder + "/" + name + ".glb";
        ran r = inspectgltf(dir, glb, folder + "/" + name + ".tgc");
        // Only an expectation, so one model that fails to export does not keep the others from
        // being checked. Its path is still passed on.
        EXPECT_EQ(r.status, 0) << sources[i] << ": " << r.err;
        glbs.push_back(glb);
        arguments.push_back(glb);
    }
    // Guards against passing with nothing tested, for instance when a data folder came up empty.
    ASSERT_GE(glbs.size(), 8u);
    ran r = run(dir, TM_NODE, arguments);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // One report per file; the fixture's texture beside it was found and read.
    size_t reports = 0;
    // Each report holds the text " errors, " once, so counting it shows whether a file was
    // silently passed over.
    for (size_t at = r.out.find(" errors, "); at != std::string::npos; at = r.out.find(" errors, ", at + 1)) ++reports;
    EXPECT_EQ(reports, glbs.size()) << r.out;
    // The leading slash makes the whole file name match, not just the end of a longer one.
    const size_t hole = r.out.find("/gltf_hole.glb: ");
    ASSERT_NE(hole, std::string::npos) << r.out;
    // Cut down to the one line, so a clean report of another model cannot satisfy the checks
    // below.
    const std::string line = r.out.substr(hole, r.out.find('\n', hole) - hole);
    EXPECT_NE(line.find(": 0 errors, 0 warnings, "), std::string::npos) << line;
    EXPECT_NE(line.find(", 0 missing images"), std::string::npos) << line;
}
#endif

// What one model must give. open and nonmanifold hold one number per geometry, in document order,
// and need the same length: the test checks the length of open only and indexes both. For
// gltf_hole, {3, 6, 5} and {0, 1, 0} mean that the second of three geometries has six red segments
// and one orange.
struct roundtripcase {
    std::string source;
    std::vector<size_t> open;          // red segments per geometry
    std::vector<size_t> nonmanifold;   // orange segments per geometry
    int replaced;                      // zero normals replaced
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const roundtripcase& c, std::ostream* os) { *os << c.source; }

std::vector<roundtripcase> roundtripcases() {
    // The numbers are written by hand on purpose of comparison with both sides: the export must
    // match them as well as what readdocument counts. Empty lists, as for gltf_empty, stand for a
    // document without any geometry.
    std::vector<roundtripcase> v = {
        {testutil::datapath("gltf_two_materials.mqo"), {4, 4}, {0, 0}, 0},
        {testutil::datapath("gltf_hole.mqo"), {3, 6, 5}, {0, 1, 0}, 3},
        {testutil::datapath("doc_open_roof.mqo"), {5, 3}, {0, 0}, 0},
        {testutil::datapath("doc_closed_box.mqo"), {0}, {0}, 0},
        {testutil::datapath("gltf_empty.mqo"), {}, {}, 0},
    };
    // The same two-material cube as the first case, where the shared corpus is there.
    if (testutil::exists(testutil::sharedpath("corpus/cube_two_materials.mqo")))
        v.push_back({testutil::sharedpath("corpus/cube_two_materials.mqo"), {4, 4}, {0, 0}, 0});
    return v;
}

// Holds no state; it only ties the tests to their parameter type.
class gltfroundtrip : public ::testing::TestWithParam<roundtripcase> {};

// Converts and exports one model, then compares the two geometry by geometry, with exact floats
// and no tolerance for positions or texture coordinates. After that come the materials and a
// second export from the binary form of the same document.
TEST_P(gltfroundtrip, TrianglesAndEdgesAreTheDocuments) {
    const roundtripcase& c = GetParam();
    tempdir dir("roundtrip");
    const std::string document = convert(dir, c.source);
    const std::string name = fs::path(c.source).stem().string(), glb = dir / (name + ".glb");
    ran r = inspectgltf(dir, glb, document);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comma in front keeps an expected 3 from matching 13, and the newline behind shows that
    // no count of non-finite positions follows.
    EXPECT_NE(r.out.find(", " + std::to_string(c.replaced) + " zero normals replaced\n"), std::string::npos) << r.out;

    std::vector<docgeometry> doc = readdocument(document);
    // Must stop the test on a mismatch, because the loop below indexes c.open and c.nonmanifold by
    // geometry.
    ASSERT_EQ(doc.size(), c.open.size());
    tinygltf::Model m;
    ASSERT_TRUE(loadglb(glb, m));
    ASSERT_EQ(m.scenes.size(), 1u);
    ASSERT_EQ(m.scenes[0].nodes, std::vector<int>{0});
    const tinygltf::Node& root = m.nodes[0];
    ASSERT_EQ(root.rotation.size(), 4u);
    // A quaternion in x, y, z, w order: a turn of -90 degrees about X, which takes (0, 0, 1) to
    // (0, 1, 0), so Z up becomes glTF's Y up. Since the root node does the turning, the vertex
    // positions stay those of the document and can be compared directly.
    EXPECT_NEAR(root.rotation[0], -std::sqrt(0.5), 1e-12);
    EXPECT_EQ(root.rotation[1], 0.0);
    EXPECT_EQ(root.rotation[2], 0.0);
    EXPECT_NEAR(root.rotation[3], std::sqrt(0.5), 1e-12);
    ASSERT_EQ(root.children.size(), doc.size());

    for (size_t g = 0; g < doc.size(); ++g) {
        SCOPED_TRACE(doc[g].name);
        // The root's children follow the order of the document's geometries, so one index serves
        // both.
        const tinygltf::Node& node = m.nodes[size_t(root.children[g])];
        EXPECT_EQ(node.name, doc[g].name);
        std::vector<triangle> triangles;
        std::multiset<side> red, orange;
        std::vector<std::array<float, 2>> uvs;
        // A node without a mesh has -1 here. Its lists then stay empty and must equal equally
        // empty ones from the document.
        if (node.mesh >= 0) {
            for (const tinygltf::Primitive& p : m.meshes[size_t(node.mesh)].primitives) {
                std::vector<float> pos = floats(m, p.attributes.at("POSITION"));
                auto at = [&](uint32_t i) { return point{pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]}; };
                if (p.mode == TINYGLTF_MODE_TRIANGLES) {
                    std::vector<uint32_t> ix = indices(m, p.indices);
                    ASSERT_EQ(ix.size() % 3, 0u);
                    for (size_t t = 0; t < ix.size(); t += 3) triangles.push_back(rotated(at(ix[t]), at(ix[t + 1]), at(ix[t + 2])));
                    // glTF asks for normals of unit length. A zero normal left in the file would
                    // fail the check below, which is how the replaced ones are covered too.
                    ASSERT_TRUE(p.attributes.count("NORMAL"));
                    std::vector<float> nrm = floats(m, p.attributes.at("NORMAL"));
                    for (size_t i = 0; i < nrm.size(); i += 3)
                        EXPECT_NEAR(std::sqrt(nrm[i] * nrm[i] + nrm[i + 1] * nrm[i + 1] + nrm[i + 2] * nrm[i + 2]), 1.0, 1e-5);
                    if (p.attributes.count("TEXCOORD_0")) {
                        std::vector<float> t = floats(m, p.attributes.at("TEXCOORD_0"));
                        // Gathered primitive by primitive, so the primitives must come in the
                        // order of the document's patches for the lists to match.
                        for (size_t i = 0; i < t.size(); i += 2) uvs.push_back({t[i], t[i + 1]});
                    }
                } else {
                    // Anything that is not a triangle list has to be a list of separate line
                    // segments.
                    ASSERT_EQ(p.mode, TINYGLTF_MODE_LINE);
                    const std::string& mat = materialname(m, p.material);
                    // The lines are read without indices, in pairs: vertices 0 and 1 form the
                    // first segment, 2 and 3 the next, so eight vertices give four segments. The
                    // material's name tells which kind of edge they show.
                    for (size_t i = 0; i + 1 < pos.size() / 3; i += 2) {
                        if (mat == "open edges") red.insert(unordered(at(uint32_t(i)), at(uint32_t(i + 1))));
                        if (mat == "non-manifold edges") orange.insert(unordered(at(uint32_t(i)), at(uint32_t(i + 1))));
                    }
                    // Hinge lines are allowed but go in neither set; they have a test of their
                    // own. Any other name is an error.
                    EXPECT_TRUE(mat == "open edges" || mat == "non-manifold edges" || mat == "hinge axis") << mat;
                }
            }
        }
        std::sort(triangles.begin(), triangles.end());
        EXPECT_EQ(triangles.size(), doc[g].triangles.size());
        EXPECT_TRUE(triangles == doc[g].triangles) << "the triangles differ from the document's";
        // The number is checked against the fixture's and the positions against the document's. A
        // counting mistake shared by the exporter and readdocument would still be caught by the
        // hand-written number.
        EXPECT_EQ(red.size(), c.open[g]);
        EXPECT_TRUE(red == doc[g].once) << "the red lines are not the sides used once";
        EXPECT_EQ(orange.size(), c.nonmanifold[g]);
        EXPECT_TRUE(orange == doc[g].many) << "the orange lines are not the sides used three times or more";
        EXPECT_TRUE(uvs == doc[g].uvs) << "texture coordinates are not passed as stored";
        // The same counts are also stored as data on the node, where they can be read without
        // counting line segments.
        ASSERT_TRUE(node.extras.IsObject());
        EXPECT_EQ(node.extras.Get("open_edges").GetNumberAsInt(), int(c.open[g]));
        EXPECT_EQ(node.extras.Get("non_manifold_edges").GetNumberAsInt(), int(c.nonmanifold[g]));
    }
    // Becomes true once any line material is seen, and then decides whether the file has to
    // declare the extension.
    bool unlit = false;
    for (const tinygltf::Material& mat : m.materials) {
        // glTF viewers cull the back of a single-sided material, so a face with the wrong winding
        // stays visible as a gap.
        EXPECT_FALSE(mat.doubleSided);
        const bool line = mat.name == "open edges" || mat.name == "non-manifold edges" || mat.name == "hinge axis";
        EXPECT_EQ(mat.extensions.count("KHR_materials_unlit"), line ? 1u : 0u) << mat.name;
        unlit = unlit || line;
        if (mat.name == "open edges") {
            EXPECT_EQ(mat.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 0, 0, 1}));
        }
    }
    // An extension in use must be listed, and listed once. A model without any line material, and
    // so without the extension, must not list it.
    EXPECT_EQ(std::count(m.extensionsUsed.begin(), m.extensionsUsed.end(), "KHR_materials_unlit"), unlit ? 1 : 0);
    // The red material may exist only where some geometry has an open side, so a closed box must
    // come out without it.
    const bool anyopen = std::any_of(c.open.begin(), c.open.end(), [](size_t n) { return n > 0; });
    EXPECT_EQ(std::any_of(m.materials.begin(), m.materials.end(),
                          [](const tinygltf::Material& x) { return x.name == "open edges"; }),
              anyopen);

    // The same document as a binary stream gives the same bytes.
    tmfile_file file;
    std::string error;
    ASSERT_TRUE(tminspect::readdocument(document, file, error)) << error;
    fs::create_directories(dir / "tgb");
    // The second export keeps the file name but goes into a folder of its own, so the first one is
    // still there for the comparison of bytes.
    const std::string stream = dir / ("tgb/" + name + ".tgb"), again = dir / ("tgb/" + name + ".glb");
    ASSERT_TRUE(file.savebinary(tmstring(stream.c_str())));
    ASSERT_EQ(inspectgltf(dir, again, stream).status, 0);
    EXPECT_TRUE(testutil::readfile(again) == testutil::readfile(glb)) << "the export is not the same from the stream";
}

INSTANTIATE_TEST_SUITE_P(models, gltfroundtrip, ::testing::ValuesIn(roundtripcases()),
                         [](const ::testing::TestParamInfo<roundtripcase>& info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. The suffix sets a corpus model apart from a fixture
                             // with the same stem, and a new model's file name has to fit the
                             // rule.
                             return fs::path(info.param.source).stem().string() +
                                    (info.param.source.find("/corpus/") != std::string::npos ? "_corpus" : "");
                         });

// Looks at what one textured model says about its image, sampler and materials, including the
// extras that keep the document's own values.
TEST(gltf, TheHoleFixtureCarriesItsTextureAndMaterials) {
    tempdir dir("materials");
    const std::string document = convert(dir, testutil::datapath("gltf_hole.mqo"));
    ASSERT_EQ(inspectgltf(dir, dir / "hole.glb", document).status, 0);
    tinygltf::Model m;
    ASSERT_TRUE(loadglb(dir / "hole.glb", m));
    ASSERT_EQ(m.images.size(), 1u);
    // No texture folder was given, so the image is referred to by its relative name and not
    // embedded.
    EXPECT_EQ(m.images[0].uri, "gltf_texture.png");
    EXPECT_TRUE(m.images[0].image.empty());
    ASSERT_EQ(m.samplers.size(), 1u);
    EXPECT_EQ(m.samplers[0].wrapS, TINYGLTF_TEXTURE_WRAP_REPEAT);
    const tinygltf::Material& textured = m.materials[0];
    EXPECT_EQ(textured.pbrMetallicRoughness.baseColorTexture.index, 0);
    // Compared as exact doubles: a value widened from float, about 0.60000002, would not equal
    // 0.6.
    EXPECT_EQ(textured.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.6, 0.6, 0.6, 1.0}));
    ASSERT_TRUE(textured.extras.IsObject());
    EXPECT_EQ(textured.extras.Get("id").GetNumberAsInt(), 0);
    EXPECT_EQ(textured.extras.Get("textures").Get(0).Get("name").Get<std::string>(), "gltf_texture.png");
    EXPECT_EQ(textured.extras.Get("textures").Get(0).Get("channel").Get<std::string>(), "diffuse");
    EXPECT_EQ(textured.extras.Get("specular").ArrayLen(), 4u);
    // The non-manifold side is orange, unlit.
    const auto orange = std::find_if(m.materials.begin(), m.materials.end(),
                                     [](const tinygltf::Material& x) { return x.name == "non-manifold edges"; });
    ASSERT_NE(orange, m.materials.end());
    EXPECT_EQ(orange->pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 0.5, 0, 1}));
    EXPECT_TRUE(orange->extensions.count("KHR_materials_unlit"));
}

// The width and height of PNG bytes (its IHDR).
std::pair<int, int> pngsize(const unsigned char* png, size_t size) {
    // 24 bytes are the least that hold the size: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then width and height with 4 each. Shorter or foreign data gives {0, 0}, which matches
    // no real image.
    if (size < 24 || std::memcmp(png, "\x89PNG\r\n\x1a\n", 8) != 0) return {0, 0};
    // PNG stores numbers with the high byte first: the bytes 00 00 08 34 give 8 * 256 + 52 = 2100.
    auto be32 = [&](size_t at) { return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | png[at + 3]; };
    return {be32(16), be32(20)};
}

// Exports one model with textures that are found, missing and unreadable, then checks each box's
// image by following material, texture and image. Two further exports check that an empty texture
// folder changes nothing.
TEST(gltf, FoundImagesAreEmbeddedWholeAndTheOthersStayNamed) {
    tempdir dir("embedded");
    testutil::writetexturedmodel(dir.path(), "boxes", "tex");
    std::string console;
    testutil::runconverter(dir.path(), {"boxes"}, console);
    fs::create_directories(dir / "out");
    ran r = run(dir, testutil::binarypath("tgc-inspect"),
                {"--gltf", dir / "out/boxes.glb", "--textures", dir / "tex", dir / "boxes.tgc"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An unreadable image costs one line of warning but not the export, so the status above is
    // still 0.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;   // the file that is no image
    EXPECT_NE(r.out.find(", 4 textures found, 2 missing, 1 unreadable\n"), std::string::npos) << r.out;
    tinygltf::Model m;
    ASSERT_TRUE(loadglb(dir / "out/boxes.glb", m));
    // Each box's material draws its own image: the found ones embedded as PNG
    // in the buffer, whole (the 2100 pixels the page scales down), the others
    // named by URI.
    const std::vector<testutil::texturedbox>& boxes = testutil::texturedboxes();
    // The loop takes material i to be that of box i, which holds because the line materials come
    // after those of the document.
    ASSERT_GE(m.materials.size(), boxes.size());   // the document's, then the hinge lines'
    size_t embedded = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(boxes[i].material);
        const int texture = m.materials[i].pbrMetallicRoughness.baseColorTexture.index;
        ASSERT_GE(texture, 0);
        // Three steps of indices: the material names a texture, the texture names its source, and
        // that is the image. The sampler hangs on the texture in the same way.
        const tinygltf::Image& image = m.images[size_t(m.textures[size_t(texture)].source)];
        EXPECT_EQ(m.samplers[size_t(m.textures[size_t(texture)].sampler)].wrapS, TINYGLTF_TEXTURE_WRAP_REPEAT);
        // A box with a format is one whose image was found; the rest take the other branch.
        if (!boxes[i].format.empty()) {
            ++embedded;
            EXPECT_EQ(image.uri, "");
            EXPECT_EQ(image.name, boxes[i].shown);
            EXPECT_EQ(image.mimeType, "image/png");
            // A glTF image has either a URI or a buffer view with a MIME type, never both, so the
            // two branches check opposite fields.
            ASSERT_GE(image.bufferView, 0);
            const tinygltf::BufferView& view = m.bufferViews[size_t(image.bufferView)];
            // The target marks vertex and index data only; 0 is tinygltf's value for a view that
            // has none.
            EXPECT_EQ(view.target, 0);
            // The size is read from the embedded bytes themselves, since the loader was told not
            // to decode images.
            EXPECT_EQ(pngsize(m.buffers[0].data.data() + view.byteOffset, view.byteLength),
                      std::make_pair(boxes[i].width, boxes[i].height));
        } else {
            EXPECT_EQ(image.bufferView, -1);
            EXPECT_EQ(image.uri, boxes[i].stored);
        }
    }
    // Shows that the branch for embedded images was really taken, and as often as the program
    // reported textures found.
    EXPECT_EQ(embedded, 4u);
    EXPECT_EQ(m.images.size(), boxes.size());

    // Where nothing is found, the export is that of no textures at all.
    fs::create_directories(dir / "empty");
    // The two files differ in name only, so both stay in the folder and can be compared byte for
    // byte.
    ASSERT_EQ(inspectgltf(dir, dir / "out/plain.glb", dir / "boxes.tgc").status, 0);
    ASSERT_EQ(run(dir, testutil::binarypath("tgc-inspect"),
                  {"--gltf", dir / "out/plain.glb2", "--textures", dir / "empty", dir / "boxes.tgc"})
                  .status,
              0);
    EXPECT_TRUE(testutil::readfile(dir / "out/plain.glb") == testutil::readfile(dir / "out/plain.glb2"));

#ifndef _WIN32
    // The validator reads the embedded images; the two named ones are not
    // beside the file.
    ASSERT_NE(std::string(TM_NODE), "") << "node was not found when the build was configured (scripts/setup installs it)";
    ran v = run(dir, TM_NODE, {std::string(TM_SOURCE_DIR) + "/tests/gltf/validate.mjs", dir / "out/boxes.glb"});
    // The validator counts images it cannot find apart from errors, so a status of 0 and two
    // missing images go together.
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find(": 0 errors, 0 warnings, "), std::string::npos) << v.out;
    EXPECT_NE(v.out.find(", 2 missing images"), std::string::npos) << v.out;
#endif
}

// Compares the line in the export with the axis and pivot that the converter prints, which gives a
// source independent of the exporter.
TEST(gltf, TheHingeIsALineThroughThePivotAlongTheAxis) {
    // examples/box.mqo has a front face: its hinge is printed by the converter.
    tempdir dir("hinge");
    const std::string source = std::string(TM_SOURCE_DIR) + "/examples/box.mqo";
    fs::copy_file(source, dir / "box.mqo");
    std::string console;
    testutil::runconverter(dir.path(), {"box"}, console);
    float ax, ay, az, px, py, pz;
    const size_t a = console.find("<[tmvector3d][Axis]["), p = console.find("<[tmvector3d][Pivot][");
    ASSERT_NE(a, std::string::npos) << console;
    // sscanf returns how many numbers it read, so 3 means that the whole vector was there.
    ASSERT_EQ(std::sscanf(console.c_str() + a, "<[tmvector3d][Axis][%f %f %f]", &ax, &ay, &az), 3);
    ASSERT_EQ(std::sscanf(console.c_str() + p, "<[tmvector3d][Pivot][%f %f %f]", &px, &py, &pz), 3);
    ASSERT_EQ(inspectgltf(dir, dir / "box.glb", dir / "box.tgc").status, 0);
    tinygltf::Model m;
    ASSERT_TRUE(loadglb(dir / "box.glb", m));
    std::vector<float> hinge;
    for (const tinygltf::Mesh& mesh : m.meshes)
        for (const tinygltf::Primitive& prim : mesh.primitives)
            if (materialname(m, prim.material) == "hinge axis") hinge = floats(m, prim.attributes.at("POSITION"));
    // 24 floats are 8 vertices, or 4 segments of 6 floats each. The axis takes floats 0 to 5 and
    // the first arm of the cross 6 to 11.
    ASSERT_EQ(hinge.size(), 24u);   // the axis and three arms of the cross at the pivot
    const float dx = hinge[3] - hinge[0], dy = hinge[4] - hinge[1], dz = hinge[5] - hinge[2];
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    ASSERT_GT(len, 0.0f);
    // The dot product of two unit vectors is 1 or -1 when they are parallel. The absolute value
    // accepts a line drawn from either end.
    EXPECT_NEAR(std::fabs(dx / len * ax + dy / len * ay + dz / len * az), 1.0, 1e-3);
    // The middle of an arm is the centre of the cross: ends at 9 and 11 give 10. The printed pivot
    // can be compared as it is, because the turn to Y up sits on the root node and not in the
    // positions.
    EXPECT_NEAR((hinge[6] + hinge[9]) / 2, px, 1e-3);   // the cross is centred on the pivot
    EXPECT_NEAR((hinge[7] + hinge[10]) / 2, py, 1e-3);
    EXPECT_NEAR((hinge[8] + hinge[11]) / 2, pz, 1e-3);
}

TEST(gltf, ShiftJisNamesAreUnicode) {
    // An object 戦車 and a texture 装甲.png in Shift-JIS bytes, a second
    // object already in UTF-8: node, mesh and texture names are UTF-8 either
    // way (a geometry per material: the second is named with "01").
    tempdir dir("sjis");
    std::string model = testutil::readfile(testutil::datapath("gltf_two_materials.mqo"));
    // Changes the first occurrence only. The assertion leaves just the lambda, but the failure it
    // records still fails the test.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = model.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        model.replace(at, from.size(), to);
    };
    replace("Object \"crate\"", "Object \"\x90\xED\x8E\xD4\"");
    // The last byte is written as \x62 although it is the letter b: a plain b after \x8D would be
    // read as one more digit of that escape.
    replace("power(5.00)", "power(5.00) tex(\"\x91\x95\x8D\x62.png\")");
    // Copies everything from the first object up to Eof, after the renaming above, so the copy
    // starts out with the Shift-JIS name too.
    const std::string second = model.substr(model.find("Object "), model.find("Eof") - model.find("Object "));
    model.insert(model.find("Eof"), second);
    // Searched from the end to hit the inserted copy, which is then given its UTF-8 name; the
    // first object keeps its Shift-JIS bytes.
    const size_t last = model.rfind("Object \"\x90\xED\x8E\xD4\"");
    model.replace(last, std::string("Object \"\x90\xED\x8E\xD4\"").size(), "Object \"砲塔\"");
    testutil::writefile(dir / "sjis.mqo", model);
    std::string console;
    testutil::runconverter(dir.path(), {"sjis"}, console);
    ASSERT_EQ(inspectgltf(dir, dir / "sjis.glb", dir / "sjis.tgc").status, 0);
    tinygltf::Model m;
    ASSERT_TRUE(loadglb(dir / "sjis.glb", m));
    std::vector<std::string> nodes, meshes;
    for (int c : m.nodes[0].children) {
        nodes.push_back(m.nodes[size_t(c)].name);
        meshes.push_back(m.meshes[size_t(m.nodes[size_t(c)].mesh)].name);
    }
    // Two objects with two materials each give four geometries, in document order.
    EXPECT_EQ(nodes, (std::vector<std::string>{"戦車", "戦車01", "砲塔", "砲塔01"}));
    EXPECT_EQ(meshes, nodes);
    ASSERT_GE(m.materials.size(), 1u);
    ASSERT_TRUE(m.materials[0].extras.Has("textures"));
    EXPECT_EQ(m.materials[0].extras.Get("textures").Get(0).Get("name").Get<std::string>(), "装甲.png");
    ASSERT_EQ(m.images.size(), 1u);
    // A URI may hold ASCII only, so each UTF-8 byte is percent-encoded: the first character is E8
    // A3 85, the second E7 94 B2. The extras above keep the plain text.
    EXPECT_EQ(m.images[0].uri, "%E8%A3%85%E7%94%B2.png");
}


TEST(gltf, NonFinitePositionsAreWrittenAsZeroAndCounted) {
    // A closed tetrahedron with the text vertices nan and 1e39 (beyond
    // float), and the same with a BVertex chunk whose first coordinate is a
    // NaN with its sign and payload bits set: the document keeps them as
    // read, and the normals computed from them hold the one NaN 0x7FC00000;
    // the export writes (0, 0, 0) for each such patch vertex, says how many,
    // and validates.
    tempdir dir("nonfinite");
    const std::string text = testutil::readfile(testutil::datapath("gltf_nonfinite.mqo"));
    std::string bvertex = text;
    // The cut runs from the start of the vertex block through its closing line; the 3 is the
    // length of that line's tab, brace and newline.
    const size_t from = bvertex.find("\tvertex 4 {"), to = bvertex.find("\t}\n", from) + 3;
    ASSERT_NE(from, std::string::npos);
    // A NaN by its exponent, with the sign and every other bit set as well, so any step that
    // rebuilds the value instead of copying it changes the pattern.
    const uint32_t kallbits = 0xFFFFFFFFu;
    // Twelve floats are 48 bytes, the size written in the chunk's header. Only the second point is
    // bad.
    const float corners[12] = {0, 0, 0, std::bit_cast<float>(kallbits), 0, 0, 0, 100, 0, 0, 0, 100};
    std::string chunk = "\tBVertex 4 {\n\t\tVector 4 [48]\n";
    // Appended with an explicit length, because the raw floats contain zero bytes.
    chunk.append(reinterpret_cast<const char*>(corners), sizeof corners);
    bvertex.replace(from, to - from, chunk + "\n\t}\n");
    testutil::writefile(dir / "bvertex_nan.mqo", bvertex);
    testutil::writefile(dir / "gltf_nonfinite.mqo", text);
    std::vector<std::string> glbs;
    for (const std::string name : {"gltf_nonfinite", "bvertex_nan"}) {
        SCOPED_TRACE(name);
        std::string console;
        testutil::runconverter(dir.path(), {name}, console);
        // The patch vertices of the document whose position is not finite.
        tmfile::buildtypeidlist();
        tmfile_file file;
        std::string error;
        ASSERT_TRUE(tminspect::readdocument(dir / (name + ".tgc"), file, error)) << error;
        // stored counts patch vertices, derivednans single components of normals, and keptbits
        // single coordinates of patch-independent points.
        int stored = 0, derivednans = 0, keptbits = 0;
        // isnan cannot tell one NaN from another, so the bits are compared. Ordinary numbers are
        // ignored, and each NaN is counted so that the test can show it met some.
        auto derived = [&derivednans](float f) {
            if (!std::isnan(f)) return;
            ++derivednans;
            EXPECT_EQ(std::bit_cast<uint32_t>(f), 0x7FC00000u);
        };
        for (const tmfilelink* g = file.rootlink->firstchild; g; g = g->next) {
            if (!g->item || g->item->name != tmfile::nameid("geometry")) continue;
            const float* facenormals = floatsof(g, "facenormals");
            for (int32_t i = 0; i < 3 * intof(g, "nfaces"); ++i) derived(facenormals[i]);
            const float* points = floatsof(g, "points");
            for (int32_t i = 0; i < 3 * intof(g, "npoints"); ++i)
                keptbits += std::bit_cast<uint32_t>(points[i]) == kallbits;
            for (const tmfilelink* p = g->firstchild; p; p = p->next) {
                if (!p->item || p->item->name != tmfile::nameid("patch")) continue;
                const int32_t size = intof(p, "vf_size"), coord = intof(p, "vf_coordoffset");
                const int32_t normal = intof(p, "vf_normaloffset");
                const float* v = floatsof(p, "vertices");
                for (int32_t i = 0; i < intof(p, "nverts"); ++i) {
                    // Counts a vertex once, however many of its coordinates are bad, because the
                    // program reports vertices.
                    stored += !std::isfinite(v[i * size + coord]) || !std::isfinite(v[i * size + coord + 1]) ||
                              !std::isfinite(v[i * size + coord + 2]);
                    // A negative offset means that the patch stores no normals, and the loop is
                    // then left at once.
                    for (int k = 0; normal >= 0 && k < 3; ++k) derived(v[i * size + normal + k]);
                }
            }
        }
        // A corner of a tetrahedron belongs to three faces. One bad point therefore gives at least
        // 3 patch vertices, and the two of the text model at least 6.
        EXPECT_GE(stored, name == "bvertex_nan" ? 3 : 6);
        // The three faces around a bad point, with three components to each normal, make 9.
        EXPECT_GE(derivednans, 9);
        EXPECT_EQ(keptbits, name == "bvertex_nan" ? 3 : 0);  // the corners of the unwelded NaN point
        const std::string glb = dir / (name + ".glb");
        ran r = inspectgltf(dir, glb, dir / (name + ".tgc"));
        ASSERT_EQ(r.status, 0) << r.err;
        // The count in the message must be the one found in the document above; the number of
        // replaced normals in front of it is left open.
        EXPECT_NE(r.out.find(" zero normals replaced, " + std::to_string(stored) + " non-finite positions replaced\n"),
                  std::string::npos)
            << r.out;
        tinygltf::Model m;
        ASSERT_TRUE(loadglb(glb, m));
        int zeros = 0;
        for (const tinygltf::Mesh& mesh : m.meshes)
            for (const tinygltf::Primitive& p : mesh.primitives) {
                const std::vector<float> pos = floats(m, p.attributes.at("POSITION"));
                for (size_t i = 0; i < pos.size(); i += 3) {
                    ASSERT_TRUE(std::isfinite(pos[i]) && std::isfinite(pos[i + 1]) && std::isfinite(pos[i + 2]));
                    // Only triangles count, as the lines repeat the same positions. A genuine
                    // corner at the origin is counted too, so the result may exceed the number of
                    // replaced vertices.
                    zeros += p.mode == TINYGLTF_MODE_TRIANGLES && pos[i] == 0 && pos[i + 1] == 0 && pos[i + 2] == 0;
                }
            }
        EXPECT_GE(zeros, stored);
        glbs.push_back(glb);
    }
    // The validator runs on node, a program of the build machine: the Linux
    // run validates (the exports are the same bytes on both systems).
#ifndef _WIN32
    ASSERT_NE(std::string(TM_NODE), "") << "node was not found when the build was configured (scripts/setup installs it)";
    std::vector<std::string> arguments{std::string(TM_SOURCE_DIR) + "/tests/gltf/validate.mjs"};
    arguments.insert(arguments.end(), glbs.begin(), glbs.end());
    ran r = run(dir, TM_NODE, arguments);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
#endif
}

// Four documents that cannot be used must each give status 1, one line that names the file, and no
// output file.
TEST(gltf, BadDocumentsFailWithOneLine) {
    tempdir dir("bad");
    const std::string good = convert(dir, testutil::datapath("gltf_two_materials.mqo"));
    const std::string bytes = testutil::readfile(good);
    ASSERT_GT(bytes.size(), 100u);
    testutil::writefile(dir / "truncated.tgc", bytes.substr(0, bytes.size() / 2));
    std::string tampered = bytes;
    // The exclusive or flips one bit, so the byte is sure to change while the length stays the
    // same.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x40);
    testutil::writefile(dir / "tampered.tgc", tampered);
    // A stream that loads but whose seal is wrong: only the checker sees it.
    {
        tmfile_file file;
        std::string error;
        // Opened with the key, altered in memory and saved again in the plain binary form, so the
        // sealed container's own checks play no part.
        ASSERT_TRUE(tmfile::loadsealed(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       tmstring(TM_FILE_KEY), error));
        const tmfilelink* crc = child(file.rootlink, "crc");
        ASSERT_TRUE(crc);
        auto* value = dynamic_cast<tmfilevalue<uint32_t>*>(crc->item);
        ASSERT_TRUE(value);
        // Flipping the lowest bit always gives a different number, so the stored value can no
        // longer be the right one.
        value->value ^= 1;
        ASSERT_TRUE(file.savebinary(tmstring((dir / "badseal.tgb").c_str())));
    }
    struct badcase {
        std::string file, reason;
    };
    for (const badcase& b : {badcase{"missing.tgc", "cannot be opened"}, badcase{"truncated.tgc", ""},
                             badcase{"tampered.tgc", ""}, badcase{"badseal.tgb", "crc"}}) {
        SCOPED_TRACE(b.file);
        const std::string out = dir / (b.file + ".glb");
        ran r = inspectgltf(dir, out, dir / b.file);
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 tries the start of the text only, so this asks whether the message
        // begins with the program's name and the path.
        EXPECT_EQ(r.err.rfind("tgc-inspect: " + (dir / b.file) + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(b.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // A failed run must not leave a file behind that could be taken for a finished export.
        EXPECT_FALSE(testutil::exists(out));
    }
}

}  // namespace
