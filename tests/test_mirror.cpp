// Mirrored objects completed when they close: separate and joined halves,
// several axes, the distance limit, binary vertices, n-gons, and the odd
// numbers real files may hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "mqo/readmodel.h"
#include "tests/testutil.h"

namespace {

struct result {
    int objects = 0;
    std::vector<tmvector3f> positions;
    std::vector<int> corners;  // vertex of every stored corner, by position
    int triangles = 0;
    bool applied = false;
    std::string log;
};

int vertexof(const std::vector<tmvector3f>& positions, const mqocorner& c) {
    for (size_t i = 0; i < positions.size(); ++i)
        if (std::memcmp(&positions[i].x, &c.px, sizeof(float)) == 0 && positions[i].y == c.py &&
            positions[i].z == c.pz)
            return static_cast<int>(i);
    return -1;
}

result read(const std::string& content, mirrormode mode) {
    result r;
    testutil::tempdir tmp("mirror");
    const std::string& dir = tmp.path();
    const std::string path = dir + "/m.mqo";
    testutil::writefile(path, "Metasequoia Document\n" + content);
    auto log = std::make_unique<testutil::logcapture>(dir);
    std::FILE* file = fileopen(tmstring(path.c_str()), 0);
    EXPECT_NE(file, nullptr);
    mqoreadoptions options;
    options.mirrors = mode;
    modelevents on;
    on.object = [&r](mqoobject& object) {
        ++r.objects;
        r.positions = object.positions;
        r.triangles = object.trianglecount;
        r.applied = object.mirrorapplied;
        EXPECT_EQ(object.vertexcount, static_cast<int32_t>(object.positions.size()));
        for (const mqocorner& c : object.corners) r.corners.push_back(vertexof(object.positions, c));
    };
    {
        filelines lines(file);
        readmodel(lines, options, on);
    }
    fileclose(file);
    r.log = log->text();
    log.reset();
    return r;
}

// A unit quad in the modeller's x-y plane; with onplane its left side lies
// on x = 0 (the second and third vertices are -0.0 and 0.0 there).
std::string quadobject(const std::string& attributes, bool onplane = false) {
    const std::string vertices = onplane ? "\t\t-0.0 0 0\n\t\t100 0 0\n\t\t100 100 0\n\t\t0 100 0\n"
                                         : "\t\t50 0 0\n\t\t100 0 0\n\t\t100 100 0\n\t\t50 100 0\n";
    return "Object \"q\" {\n" + attributes + "\tvertex 4 {\n" + vertices +
           "\t}\n\tface 1 {\n\t\t4 V(0 1 2 3) M(0) UV(0 0 1 0 1 1 0 1)\n\t}\n}\n";
}

bool positivezero(float f) { return f == 0.0f && !std::signbit(f); }

}  // namespace

TEST(mirror, separatexcopiesandreverses) {
    const result r = read(quadobject("\tmirror 1\n\tmirror_axis 1\n", true), mirrormode::apply);
    ASSERT_EQ(r.objects, 1);
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(r.log, "");
    ASSERT_EQ(r.positions.size(), 8u);
    EXPECT_EQ(r.triangles, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.positions[4 + i].x, i == 0 || i == 3 ? 0.0f : -r.positions[i].x) << i;
        EXPECT_EQ(r.positions[4 + i].y, r.positions[i].y) << i;
        EXPECT_EQ(r.positions[4 + i].z, r.positions[i].z) << i;
    }
    // 0.0 - (-0.0) and 0.0 - 0.0 are both +0.0.
    EXPECT_TRUE(std::signbit(r.positions[0].x));
    EXPECT_TRUE(positivezero(r.positions[4].x));
    EXPECT_TRUE(positivezero(r.positions[7].x));
    // The copy is the line 4 V(7 6 5 4): by the quad rule (4 5 6), (7 4 6);
    // vertex 7 lies where vertex 3 does, so its corner reads as 3 here.
    EXPECT_EQ(r.corners, (std::vector<int>{3, 2, 1, 0, 3, 1, 4, 5, 6, 3, 4, 6}));
}

TEST(mirror, tableofcases) {
    struct mirrorcase {
        const char* name;
        std::string model;
        size_t vertices;
        int triangles;
        std::vector<int> corners;  // empty: not checked
        bool cornersinlist = true;  // every corner lies on a vertex of the final list
    };
    const std::string bvertex = [] {
        std::string bytes;
        const float xyz[12] = {0.5f, 0, 0, 1, 0, 0, 1, 1, 0, 0.5f, 1, 0};
        for (float f : xyz) {
            uint32_t w;
            std::memcpy(&w, &f, sizeof w);
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((w >> (8 * i)) & 0xff);
        }
        return "Object \"b\" {\n\tmirror 1\n\tBVertex 4 {\n\t\tVector 4 [48]\n" + bytes +
               "\n\t}\n\tface 1 {\n\t\t4 V(0 1 2 3) M(0)\n\t}\n}\n";
    }();
    auto shorter = [](const std::string& attributes) {
        std::string model = quadobject(attributes);
        model.insert(model.rfind('}'), "\tvertex 2 {\n\t\t60 0 0\n\t\t70 0 0\n\t}\n");
        return model;
    };
    const std::string pentagon =
        "Object \"p\" {\n\tmirror 1\n\tvertex 5 {\n\t\t10 0 0\n\t\t30 0 0\n\t\t40 20 0\n\t\t20 40 0\n\t\t5 20 0\n"
        "\t}\n\tface 1 {\n\t\t5 V(0 1 2 3 4) M(0)\n\t}\n}\n";
    const std::vector<mirrorcase> cases = {
        // Joined on x = 0: vertices 0 and 3 are their own images; the sides
        // used once are bridged: (1 0 4) a triangle, (2 1 4 5) a quad,
        // (2 5 3) a triangle; the side on the plane gives nothing.
        {"joinx", quadobject("\tmirror 2\n", true), 6, 8,
         {3, 2, 1, 0, 3, 1, 0, 4, 5, 3, 0, 5, 4, 0, 1, 5, 4, 1, 2, 5, 1, 3, 5, 2}},
        {"joinxlimited", quadobject("\tmirror 2\n\tmirror_dis 50\n", true), 6, 4, {}},
        {"joinxnoplane", quadobject("\tmirror 2\n"), 8, 4 + 4 * 2, {}},
        {"separatexy", quadobject("\tmirror 1\n\tmirror_axis 3\n"), 16, 8, {}},
        // The Z pass copies the vertices, but the faces all lie on z = 0.
        {"separatexyz", quadobject("\tmirror 1\n\tmirror_axis 7\n"), 32, 8, {}},
        {"axiszero", quadobject("\tmirror 1\n\tmirror_axis 0\n"), 4, 2, {}},
        {"axisnegative", quadobject("\tmirror 1\n\tmirror_axis -1\n"), 32, 8, {}},
        {"axisnine", quadobject("\tmirror 1\n\tmirror_axis 9\n"), 8, 4, {}},
        {"distancenan", quadobject("\tmirror 2\n\tmirror_dis nan\n", true), 6, 8, {}},
        {"distancenegative", quadobject("\tmirror 2\n\tmirror_dis -5\n", true), 6, 8, {}},
        {"distancehuge", quadobject("\tmirror 2\n\tmirror_dis 1e30\n", true), 6, 8, {}},
        {"mirrorzero", quadobject("\tmirror 0\n"), 4, 2, {}},
        {"mirrorhalf", quadobject("\tmirror 0.5\n"), 4, 2, {}},
        {"binaryvertices", bvertex, 8, 4, {3, 2, 1, 0, 3, 1, 4, 5, 6, 7, 4, 6}},
        // The copy of the pentagon is 5 V(9 8 7 6 5), clipped as any line.
        {"ngon", pentagon, 10, 6, {3, 2, 1, 4, 3, 1, 0, 4, 1, 6, 7, 8, 5, 6, 8, 9, 5, 8}},
        // A shorter vertex list after the face replaces the one it was read
        // with: the face keeps its triangles and has no copy; the new
        // vertices are copied.
        {"verticesafterface", shorter("\tmirror 1\n"), 4, 2, {}, false},
        {"verticesafterfacejoined", shorter("\tmirror 2\n"), 4, 2, {}, false},
    };
    for (const mirrorcase& c : cases) {
        SCOPED_TRACE(c.name);
        const result r = read(c.model, mirrormode::apply);
        ASSERT_EQ(r.objects, 1);
        EXPECT_EQ(r.positions.size(), c.vertices);
        EXPECT_EQ(r.triangles, c.triangles);
        if (!c.corners.empty()) {
            EXPECT_EQ(r.corners, c.corners);
        }
        if (c.cornersinlist) {
            for (int v : r.corners) EXPECT_GE(v, 0);
        }

        // Kept, the same object stays as read.
        const result kept = read(c.model, mirrormode::keep);
        EXPECT_FALSE(kept.applied);
        EXPECT_LE(kept.positions.size(), 5u);
    }
}

// A mirror line after the geometry: the halves cannot be made from what was
// read before the mark, so the object stays as read and is announced as
// mirrored.
TEST(mirror, markafterthegeometrykeepsthehalf) {
    std::string model = quadobject("");
    model.insert(model.rfind('}'), "\tmirror 1\n");
    const result r = read(model, mirrormode::apply);
    ASSERT_EQ(r.objects, 1);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.positions.size(), 4u);
    EXPECT_EQ(r.triangles, 2);
}
