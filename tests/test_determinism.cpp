// The same input gives the same console text and document bytes for every
// thread count, and the document's zlib stream inflates to the binary form.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "mqo/convert.h"
#include "platform/threads.h"
#include "tests/doctree.h"
#include "tests/testutil.h"
#include "core/tmalloc.h"
#include "tmfile/blowfish.h"
#include "tmfile/deflate.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/sealed.h"
#include "tmsettings.h"
#include "xgl/savemodel.h"

namespace fs = std::filesystem;

namespace {

// The first entry serves as the reference in both tests, so 1 has to stay in front.
const unsigned kjobs[] = {1, 2, 7, 0};  // 0: the hardware's threads

// The document is kept as the raw bytes of the sealed file, because the comparison is about
// identical files and not about equal content.
struct run {
    int status = 0;
    std::string console;
    std::string document;
};

// Takes the model's path without its extension and runs the conversion in this process, with the
// job count and the wait as the only options changed.
run convert(const std::string& dir, const std::string& model, unsigned jobs) {
    tmfile::buildtypeidlist();
    run r;
    {
        testutil::logcapture log(dir);
        convertoptions options;
        options.jobs = jobs;
        options.wait = false;
        r.status = convertmqo(model.c_str(), options);
        r.console = log.text();
    }
    r.document = testutil::readfile(model + ".tgc");
    // The runs for one model share an output path. Removing the document keeps a later run that
    // writes nothing from being compared with the leftover of an earlier one.
    fs::remove(model + ".tgc");
    return r;
}

// Objects that print from every step: reader errors between objects, faces
// without material, quiet objects, a material chunk after objects (the
// objects before it keep the numbers they had), open parts, parts numbered
// across objects.
std::string mixedmodel() {
    std::string m = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n"
                    "\t\"red\" col(1.000 0.000 0.000 1.000) dif(0.800)\n"
                    "\t\"tex\" col(1.000 1.000 1.000 1.000) tex(\"a\\\\b.png\")\n}\n";
    // Appends a cube of eight points and six quads. With badface the face count rises to 7 and a
    // triangle with point 99 follows, outside the valid 0 to 7. With nomaterial the last quad has
    // no M entry.
    auto object = [&m](int k, bool badface, bool nomaterial, int materials) {
        m += "Object \"obj" + std::to_string(k) + "\" {\n\tfacet 59.5\n\tvertex 8 {\n";
        const char* v[] = {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "0 0 1", "1 0 1", "1 1 1", "0 1 1"};
        for (const char* p : v) m += std::string("\t\t") + p + "\n";
        m += "\t}\n\tface " + std::string(badface ? "7" : "6") + " {\n";
        const char* q[] = {"0 3 2 1", "4 5 6 7", "0 1 5 4", "1 2 6 5", "2 3 7 6", "3 0 4 7"};
        for (int f = 0; f < 6; ++f) {
            m += std::string("\t\t4 V(") + q[f] + ")";
            // Materials rotate with face and object: for k = 1 and two materials, faces 0 to 5 get
            // 1, 0, 1, 0, 1, 0, and nomaterial drops the last of these.
            if (!(nomaterial && f == 5)) m += " M(" + std::to_string((f + k) % materials) + ")";
            m += " UV(0 0 1 0 1 1 0 1)\n";
        }
        if (badface) m += "\t\t3 V(0 1 99) M(0)\n";
        m += "\t}\n}\n";
    };
    // Objects 2 and 7 get the bad face and objects 1, 5 and 9 lack a material. The two sets do not
    // overlap, and the other seven objects are plain cubes.
    for (int k = 0; k < 12; ++k) object(k, k % 5 == 2, k % 4 == 1, 2);
    m += "Object \"empty\" {\n\tvertex 0 {\n\t}\n\tface 0 {\n\t}\n}\n";
    // Raises the number of materials from two to four. The objects above use numbers 0 and 1;
    // those below use 0 to 3, and 12, 15 and 18 among them have a bad face.
    m += "Material 2 {\n\t\"late\" col(0 0 1 1)\n\t\"later\" col(0 1 0 1)\n}\n";
    for (int k = 12; k < 20; ++k) object(k, k % 3 == 0, false, 4);
    m += "Eof\n";
    return m;
}

// A flat grid of 23 x 30 quads in one material, its object named by 120
// letters: its one mesh record is exactly one compression chunk long, so the
// stream after the front ends on a chunk's end.
std::string chunkgridmodel() {
    constexpr int kcolumns = 23, krows = 30;
    std::string m = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n\t\"m\" col(1 1 1 1)\n}\n";
    m += "Object \"" + std::string(120, 'g') + "\" {\n\tvertex " + std::to_string((kcolumns + 1) * (krows + 1)) + " {\n";
    for (int j = 0; j <= krows; ++j)
        for (int i = 0; i <= kcolumns; ++i) m += "\t\t" + std::to_string(10 * i) + " 0 " + std::to_string(10 * j) + "\n";
    m += "\t}\n\tface " + std::to_string(kcolumns * krows) + " {\n";
    for (int j = 0; j < krows; ++j)
        for (int i = 0; i < kcolumns; ++i) {
            const int a = j * (kcolumns + 1) + i;
            m += "\t\t4 V(" + std::to_string(a) + " " + std::to_string(a + kcolumns + 1) + " " +
                 std::to_string(a + kcolumns + 2) + " " + std::to_string(a + 1) + ") M(0)\n";
        }
    m += "\t}\n}\nEof\n";
    return m;
}

// The models: the fixtures (those with coordinates that are not finite
// numbers among them), a model whose objects print from every step, a
// mesh record of one chunk exactly, many objects, a generated model whose stream spans many
// chunks, and the shared corpus when it is there.
std::vector<std::string> models(const std::string& dir) {
    std::vector<std::string> names;
    for (const char* fixture : {"doc_closed_box", "doc_open_roof", "run_materialmap", "run_twomaterials", "gltf_nonfinite",
                                "nonfinite_shapes", "nonfinite_bvertex"}) {
        testutil::writefile(dir + "/" + fixture + ".mqo", testutil::readfile(testutil::datapath(std::string(fixture) + ".mqo")));
        names.push_back(dir + "/" + fixture);
    }
    testutil::writefile(dir + "/mixed.mqo", mixedmodel());
    names.push_back(dir + "/mixed");
    testutil::writefile(dir + "/chunkgrid.mqo", chunkgridmodel());
    names.push_back(dir + "/chunkgrid");
    const std::string many = dir + "/many";
    EXPECT_EQ(testutil::runprogram(dir, testutil::binarypath("mqogen"),
                                   {many + ".mqo", "--quads", "12000", "--objects", "70", "--materials", "5",
                                    "--textured", "2", "--shells", "2", "--open"},
                                   dir + "/mqogen.txt"),
              0);
    names.push_back(many);
    const std::string generated = dir + "/generated";
    EXPECT_EQ(testutil::runprogram(dir, testutil::binarypath("mqogen"),
                                   {generated + ".mqo", "--quads", "20000", "--tris-fraction", "0.1", "--objects", "5",
                                    "--materials", "3", "--seed", "11"},
                                   dir + "/mqogen.txt"),
              0);
    fs::remove(testutil::fspath(dir + "/mqogen.txt"));
    names.push_back(generated);
    std::error_code ec;
    for (const fs::path& corpus : {fs::path(TM_SOURCE_DIR) / "tests" / "corpus", fs::path(testutil::sharedpath("corpus"))})
        for (const auto& entry : fs::directory_iterator(corpus, ec))
            if (entry.path().extension() == ".mqo") {
                const std::string name = dir + "/corpus_" + entry.path().stem().string();
                if (fs::exists(name + ".mqo")) continue;  // the same file in both
                fs::copy_file(entry.path(), name + ".mqo", ec);
                names.push_back(name);
            }
    return names;
}

// Deciphers a sealed document's body in place and returns it (with its
// zero padding).
std::vector<uint8_t> decipheredbody(const std::string& document) {
    // The body starts after the fixed-length header. It is enciphered with two Blowfish keys, one
    // derived from the file key and one constant, and both contexts are needed to undo it.
    std::vector<uint8_t> body(document.begin() + tmfile::sealedheaderlength, document.end());
    uint8_t key[8];
    EXPECT_TRUE(tmfile::sealedkey(tmstring(TM_FILE_KEY), key));
    blowfishcontext outer, inner;
    blowfish_init(outer, key, 8);
    blowfish_init(inner, tm_body_key, 8);
    blowfish_ecb2decipher(body.data(), body.size(), outer, inner);
    return body;
}

}  // namespace

TEST(determinism, everyjobcountgivesthesameconsoleanddocument) {
    testutil::tempdir s("determinism");
    for (const std::string& model : models(s.path())) {
        const run one = convert(s.path(), model, 1);
        EXPECT_EQ(one.status, 0) << model;
        // Two empty documents would compare equal below, so the reference has to hold something.
        EXPECT_FALSE(one.document.empty()) << model;
        for (unsigned jobs : kjobs) {
            if (jobs == 1) continue;
            const run other = convert(s.path(), model, jobs);
            EXPECT_EQ(other.status, one.status) << model << " -j " << jobs;
            EXPECT_EQ(other.console, one.console) << model << " -j " << jobs;
            // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
            EXPECT_TRUE(other.document == one.document) << model << " -j " << jobs;
        }
    }
}

TEST(determinism, thesealedstreaminflatestothebinaryform) {
    tmfile::buildtypeidlist();
    testutil::tempdir s("sealedstream");
    tmxgllist<tmxglgeometry> geometry;
    tmxgllist<tmxglmaterial> materials;
    // Enough meshes for a stream of several chunks that ends inside one.
    for (int i = 0; i < 2500; ++i) {
        // The number makes the name of each mesh distinct.
        const std::string name = "tetra" + std::to_string(i);
        geometry.append(doctree::makemesh(name.c_str(), doctree::tetrapoints(), doctree::tetrafaces(),
                                          doctree::tetrastrip()));
    }
    const tmstring binary((s.path() + "/m.tgb").c_str()), sealed((s.path() + "/m.tgc").c_str());
    std::string first;
    for (unsigned jobs : kjobs) {
        tmplatform::threadpool pool(jobs);
        // Writes the binary and the sealed form of the same model in one call; the middle form is
        // switched off and its path left empty. The binary file then serves as the expected
        // content of the sealed one.
        ASSERT_TRUE(tmxgl::savemodel(geometry, nullptr, materials, tmxgl::documentforms{true, false, true}, binary,
                                     tmstring(), sealed,
                                     tmstring(TM_FILE_KEY), tmstring(TM_COPYRIGHT_OWNER), &pool));
        const std::string stream = testutil::readfile(s.path() + "/m.tgb");
        const std::string document = testutil::readfile(s.path() + "/m.tgc");
        // Guards on the test data: with fewer chunks, or with a length that is a multiple of the
        // chunk length, the joins and the short last chunk would go untested.
        ASSERT_GT(stream.size(), 3 * tmdeflate::chunklength);
        ASSERT_NE(stream.size() % tmdeflate::chunklength, 0u);
        if (first.empty()) first = document;
        EXPECT_TRUE(document == first) << "-j " << jobs;

        std::vector<uint8_t> body = decipheredbody(document);
        // One byte more than expected, so a stream that inflates to one byte too many shows as a
        // difference in length.
        std::vector<uint8_t> back(stream.size() + 1);
        uLongf length = uLongf(back.size());
        uLong used = uLong(body.size());
        // uncompress2 sets used to the number of input bytes it consumed, which tells the zlib
        // stream apart from the padding behind it.
        ASSERT_EQ(uncompress2(back.data(), &length, body.data(), &used), Z_OK) << "-j " << jobs;
        back.resize(length);
        EXPECT_TRUE(back == std::vector<uint8_t>(stream.begin(), stream.end())) << "-j " << jobs;
        // Blowfish works on blocks of 8 bytes, so the padding is at most 7: a stream of 8k + 3
        // bytes is followed by 5.
        EXPECT_LE(body.size() - used, 7u);
    }
}

// The converter writes the document as the model is read, part by part;
// the tree of the same scene, built whole and saved sealed, gives the same
// stream and the same bytes (one layout writer fed two ways), for every
// model of the tests and the corpus.
TEST(determinism, thestreameddocumentisthatofthetree) {
    testutil::tempdir s("streamedtree");
    tmplatform::threadpool pool(3);
    // The models whose stream after the front is a whole number of chunks,
    // one or more (the chunk posted at the end must still end the zlib
    // stream).
    std::vector<std::string> onachunksend;
    for (const std::string& model : models(s.path())) {
        std::string document;
        tmfile_file tree;
        size_t frontchildren = 0;
        {
            testutil::logcapture log(s.path());
            convertoptions options;
            options.jobs = 4;
            options.wait = false;
            mqorun run(options);
            ASSERT_EQ(run.convert(model.c_str(), true), 0) << model;
            document = testutil::readfile(model + ".tgc");
            frontchildren = tmxgl::buildmodel(tree, run.scene().geometry, nullptr, run.scene().materials,
                                              tmstring(TM_COPYRIGHT_OWNER), &pool);
        }
        uint8_t* laid = nullptr;
        uint32_t length = 0;
        uint64_t front = 0;
        ASSERT_TRUE(tree.buildsavebuffer(laid, length, &pool, 0, frontchildren, &front));
        const std::vector<uint8_t> stream(laid, laid + length);
        tmfree(laid);
        if (length > front && (length - front) % tmdeflate::chunklength == 0) onachunksend.push_back(fs::path(model).filename().string());
        std::vector<uint8_t> unsealed;
        std::string error;
        ASSERT_TRUE(tmfile::unseal(reinterpret_cast<const uint8_t*>(document.data()), document.size(),
                                   tmstring(TM_FILE_KEY), unsealed, error))
            << model << ": " << error;
        EXPECT_TRUE(unsealed == stream) << model;

        const tmstring sealed((model + ".tree.tgc").c_str());
        ASSERT_TRUE(tree.savesealed(sealed, tmstring(TM_FILE_KEY), &pool, frontchildren)) << model;
        EXPECT_TRUE(testutil::readfile(model + ".tree.tgc") == document) << model;
        fs::remove(model + ".tree.tgc");
        fs::remove(model + ".tgc");
    }
    EXPECT_EQ(onachunksend, std::vector<std::string>{"chunkgrid"});
}
