// Object conversion: smoothed normals and the split of an object into one
// mesh per material.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "mesh/smoothing.h"
#include "mqo/readmodel.h"
#include "mqo/objects.h"
#include "tests/smoothref.h"
#include "tests/testutil.h"

namespace {

constexpr float kdeg = 0.0174532924f;

mqocorner corner(tmvector3f p, tmvector3f n) { return {0, 0, n.x, n.y, n.z, p.x, p.y, p.z}; }

void addtriangle(std::vector<mqocorner>& corners, tmvector3f a, tmvector3f b, tmvector3f c, tmvector3f n) {
    corners.push_back(corner(a, n));
    corners.push_back(corner(b, n));
    corners.push_back(corner(c, n));
}

tmvector3f normalof(const mqocorner& c) { return {c.nx, c.ny, c.nz}; }

void expectnear(tmvector3f got, tmvector3f want, float tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

tmvector3f unit(tmvector3f v) {
    float l = length(v);
    return {v.x / l, v.y / l, v.z / l};
}

// A cube of side 2 around the origin: six quads, split as the reader splits
// them, every corner carrying its face normal.
std::vector<mqocorner> cube() {
    std::vector<mqocorner> corners;
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            const float cyc[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            tmvector3f q[4];
            for (int i = 0; i < 4; ++i) {
                float v[3];
                v[axis] = side;
                v[(axis + 1) % 3] = cyc[i][0];
                v[(axis + 2) % 3] = cyc[i][1];
                q[i] = {v[0], v[1], v[2]};
            }
            float nv[3] = {0, 0, 0};
            nv[axis] = side;
            tmvector3f n = {nv[0], nv[1], nv[2]};
            addtriangle(corners, q[3], q[2], q[1], n);
            addtriangle(corners, q[0], q[3], q[1], n);
        }
    }
    return corners;
}

}  // namespace

TEST(smoothnormals, cubekeepsitsedgesbelowninetydegrees) {
    std::vector<mqocorner> corners = cube();
    std::vector<mqocorner> before = corners;
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), 59.5f * kdeg);
    for (size_t c = 0; c < corners.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(corners[c].nx, before[c].nx);
        EXPECT_EQ(corners[c].ny, before[c].ny);
        EXPECT_EQ(corners[c].nz, before[c].nz);
    }
}

TEST(smoothnormals, cubeblendsthreefacesbeyondninetydegrees) {
    std::vector<mqocorner> corners = cube();
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), 100.0f * kdeg);
    const float third = 1.0f / std::sqrt(3.0f);
    for (const mqocorner& c : corners) {
        // Each face adds pi/2 in total (one right angle or two of 45
        // degrees), so the corner normal points along the cube's diagonal.
        tmvector3f want = {std::copysign(third, c.px), std::copysign(third, c.py), std::copysign(third, c.pz)};
        expectnear(normalof(c), want, 2e-6f);
    }
}

TEST(smoothnormals, passedovercornerstartsthenextcluster) {
    // A, B, C meet at the origin in that order; A-C and C-B are within the
    // facet angle, A-B is not. The first pass makes {A, C}, the second {B}.
    const float c40 = std::cos(40.0 * 0.017453292519943295), s40 = std::sin(40.0 * 0.017453292519943295);
    const float c80 = std::cos(80.0 * 0.017453292519943295), s80 = std::sin(80.0 * 0.017453292519943295);
    const tmvector3f na = {1, 0, 0}, nb = {c80, s80, 0}, nc = {c40, s40, 0};
    std::vector<mqocorner> corners;
    const tmvector3f o = {0, 0, 0};
    addtriangle(corners, o, {1, 0, 0}, {0, 1, 0}, na);  // right angle at the origin
    addtriangle(corners, o, {2, 0, 0}, {0, 2, 0}, nb);
    addtriangle(corners, o, {3, 0, 0}, {0, 3, 0}, nc);
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), 50.0f * kdeg);

    tmvector3f a = normalof(corners[0]), b = normalof(corners[3]), c = normalof(corners[6]);
    EXPECT_EQ(a.x, c.x);
    EXPECT_EQ(a.y, c.y);
    EXPECT_EQ(a.z, c.z);
    const float c20 = std::cos(20.0 * 0.017453292519943295), s20 = std::sin(20.0 * 0.017453292519943295);
    expectnear(a, {c20, s20, 0}, 1e-6f);
    expectnear(b, nb, 1e-6f);
    // Corners at positions of their own keep their face normals.
    expectnear(normalof(corners[1]), na, 1e-6f);
    expectnear(normalof(corners[4]), nb, 1e-6f);
}

TEST(smoothnormals, cornerangleweights) {
    // Two triangles meet at the origin: one with a 120 degree corner there,
    // one with a 30 degree corner. The blend weighs them 120 : 30.
    const double r = 0.017453292519943295;
    std::vector<mqocorner> corners;
    const tmvector3f o = {0, 0, 0};
    addtriangle(corners, o, {1, 0, 0}, {static_cast<float>(std::cos(120 * r)), static_cast<float>(std::sin(120 * r)), 0},
                {1, 0, 0});
    addtriangle(corners, o, {0, 0, 2}, {0, static_cast<float>(2 * std::sin(30 * r)), static_cast<float>(2 * std::cos(30 * r))},
                {0, 1, 0});
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), 100.0f * kdeg);
    tmvector3f want = unit({static_cast<float>(120 * r), static_cast<float>(30 * r), 0});
    expectnear(normalof(corners[0]), want, 1e-5f);
    expectnear(normalof(corners[3]), want, 1e-5f);
}

TEST(smoothnormals, degeneratecorners) {
    // Zero-area triangles (normal 0, 0, 0) share the origin with a face
    // pointing up: two come before it, one after.
    struct degeneratecase {
        float facetdegrees;
        tmvector3f degenerate;  // the degenerate corner's normal afterwards
        tmvector3f face;        // the face's corner afterwards
    };
    const degeneratecase cases[] = {
        {60.0f, {0, 0, 0}, {0, 0, 1}},   // a cluster of its own: (0, 0, 0)
        {100.0f, {0, 0, 1}, {0, 0, 1}},  // joins (dot 0 > cos 100) and adds nothing
    };
    for (const degeneratecase& k : cases) {
        SCOPED_TRACE(k.facetdegrees);
        std::vector<mqocorner> corners;
        addtriangle(corners, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 0, 0});
        addtriangle(corners, {0, 0, 0}, {3, 3, 0}, {4, 4, 0}, {0, 0, 0});
        addtriangle(corners, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
        addtriangle(corners, {0, 0, 0}, {0, 5, 5}, {0, 6, 6}, {0, 0, 0});
        smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), k.facetdegrees * kdeg);
        for (int c : {0, 3, 9}) {
            SCOPED_TRACE(c);
            tmvector3f d = normalof(corners[c]);
            EXPECT_EQ(d.x, k.degenerate.x);
            EXPECT_EQ(d.y, k.degenerate.y);
            EXPECT_EQ(d.z, k.degenerate.z);
        }
        tmvector3f f = normalof(corners[6]);
        EXPECT_EQ(f.x, k.face.x);
        EXPECT_EQ(f.y, k.face.y);
        EXPECT_EQ(f.z, k.face.z);
        EXPECT_FALSE(std::isnan(normalof(corners[1]).x));
    }
}

TEST(smoothnormals, positionsgroupbyfloatequality) {
    // -0 and +0 are the same position: the two right-angled corners there
    // form one cluster.
    std::vector<mqocorner> corners;
    addtriangle(corners, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0});
    addtriangle(corners, {-0.0f, 0, -0.0f}, {0, 0, 2}, {0, 2, 0}, {0, 1, 0});
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), 100.0f * kdeg);
    expectnear(normalof(corners[0]), unit({1, 1, 0}), 1e-6f);
    expectnear(normalof(corners[3]), unit({1, 1, 0}), 1e-6f);
}

// The first object of a model file as the reader stores it.
std::unique_ptr<mqoobject> readfirstobject(const std::string& path) {
    std::FILE* f = fileopen(tmstring(path.c_str()), 0);
    EXPECT_NE(f, nullptr) << path;
    std::unique_ptr<mqoobject> object;
    modelevents on;
    on.object = [&object](mqoobject& read) {
        if (!object) object = std::make_unique<mqoobject>(std::move(read));
    };
    filelines lines(f);
    readmodel(lines, mqoreadoptions(), on);
    if (f) fileclose(f);
    return object;
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(smoothnormals, lonecornerscompareonfacenormals) {
    // A strip of four quads with facet 0 (c_f = 1): a corner joins another
    // only when the dot product of their face normals rounds above 1. At
    // vertex 3 the first quad's face normal A (A . A < 1) stays alone, and
    // its smoothed normal is, bit for bit, the third quad's face normal B,
    // for which B . B > 1: the third quad's two corners there form one
    // cluster. Compared with A's smoothed normal instead of A, they would be
    // settled alone.
    std::unique_ptr<mqoobject> object = readfirstobject(testutil::datapath("smooth_lonecluster.mqo"));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->corners.size(), 24u);
    std::vector<mqocorner> corners = object->corners;
    const std::vector<mqocorner> want = smoothref::passbypass(corners, object->facet);
    smoothnormals(corners.data(), static_cast<int32_t>(corners.size()), object->facet);
    for (size_t c = 0; c < corners.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(bits(corners[c].nx), bits(want[c].nx));
        EXPECT_EQ(bits(corners[c].ny), bits(want[c].ny));
        EXPECT_EQ(bits(corners[c].nz), bits(want[c].nz));
    }
    // The two corners of the third quad at vertex 3, written out.
    for (size_t c : {14u, 17u}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(corners[c].nx, 0x1.20f034p-2f);
        EXPECT_EQ(corners[c].ny, 0.0f);
        EXPECT_EQ(corners[c].nz, 0x1.eb31f4p-1f);
    }

    // The same with face normals of other lengths: a = (0.5, 0, 0) stays
    // alone and gets the normal (1, 0, 0) = b; b and c = (1.2, 0.9, 0) are
    // similar (b . c > 1), so they form one cluster.
    std::vector<mqocorner> k;
    for (tmvector3f n : {tmvector3f{0.5f, 0, 0}, tmvector3f{1, 0, 0}, tmvector3f{1.2f, 0.9f, 0}})
        addtriangle(k, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, n);
    smoothnormals(k.data(), static_cast<int32_t>(k.size()), 0.0f);
    EXPECT_EQ(normalof(k[0]).x, 1.0f);
    EXPECT_EQ(bits(k[3].nx), bits(k[6].nx));
    EXPECT_EQ(bits(k[3].ny), bits(k[6].ny));
    expectnear(normalof(k[3]), unit({2.2f, 0.9f, 0}), 1e-6f);
}

// ---------------------------------------------------------------------------

namespace {

// Runs finishobject with the log going to a file of its own; returns the log.
std::string finish(mqoobject& object, int32_t nlines, const std::vector<int32_t>& map,
                   const std::vector<mqomaterial>& records, mqoscene& scene, int32_t& open) {
    testutil::logcapture log;
    open = finishobject(object, nlines, map.data(), records.data(), scene);
    return log.text();
}

// A triangle lying in the plane x = x0, facing +x; its corners are distinct
// from every other triangle's.
void addfacing(mqoobject& object, float x0, int32_t material) {
    tmvector3f n = {1, 0, 0};
    float y = static_cast<float>(object.trianglematerials.size()) * 10.0f;
    addtriangle(object.corners, {x0, y, 0}, {x0, y + 1, 0}, {x0, y, 1}, n);
    object.trianglematerials.push_back(material);
    ++object.trianglecount;
}

std::vector<const tmxglmesh*> meshes(const mqoscene& scene) {
    std::vector<const tmxglmesh*> out;
    for (auto* n = scene.geometry.head; n; n = n->next) out.push_back(dynamic_cast<const tmxglmesh*>(n->object));
    return out;
}

}  // namespace

TEST(splitbymaterial, partsinmaterialorderwiththeirtrianglesorderkept) {
    // Each triangle's corners carry its number (u) and their own (v); the
    // kept triangles come in material order already in the second and third
    // case (moved in place), not in the others.
    struct splitcase {
        std::vector<int32_t> materials;
        int32_t nmaterials;
        std::vector<int32_t> order;  // the triangles kept, as they come out
        std::vector<int32_t> first;
    };
    const splitcase cases[] = {
        {{2, 0, 5, 0, -1, 2}, 3, {1, 3, 0, 5}, {0, 2, 2, 4}},
        {{0, 0, 1, 1, 1}, 2, {0, 1, 2, 3, 4}, {0, 2, 5}},
        {{-1, 0, 7, 0, 1, -1, 1, 2}, 3, {1, 3, 4, 6, 7}, {0, 2, 4, 5}},
        {{1, 1, 0}, 2, {2, 0, 1}, {0, 1, 3}},
        {{3, 3}, 2, {}, {0, 0, 0}},
        {{}, 1, {}, {0, 0}},
    };
    for (const splitcase& c : cases) {
        mqoobject object;
        for (size_t t = 0; t < c.materials.size(); ++t) {
            for (int k = 0; k < 3; ++k) object.corners.push_back({float(t), float(k), 0, 0, 1, 0, 0, 0});
            object.trianglematerials.push_back(c.materials[t]);
        }
        std::vector<int32_t> first;
        splitbymaterial(object, c.nmaterials, first);
        EXPECT_EQ(first, c.first) << ::testing::PrintToString(c.materials);
        std::vector<int32_t> order;
        bool cornersinorder = true;
        for (size_t i = 0; i < object.corners.size(); ++i) {
            if (i % 3 == 0) order.push_back(static_cast<int32_t>(object.corners[i].u));
            cornersinorder = cornersinorder && object.corners[i].v == float(i % 3) &&
                             object.corners[i].u == object.corners[i - i % 3].u;
        }
        EXPECT_EQ(order, c.order) << ::testing::PrintToString(c.materials);
        EXPECT_TRUE(cornersinorder) << ::testing::PrintToString(c.materials);
    }
}

TEST(finishobject, onepartpermaterialnumberintriangleorder) {
    mqoscene scene;
    mqoobject object;
    object.name = tmstring("wing");
    // Materials 0 and 2 are used, 1 is not; 5 is beyond the three material
    // lines and -1 is a face without material: both belong to no part.
    const int32_t materials[] = {2, 0, 5, 0, -1, 2};
    for (int32_t m : materials) addfacing(object, 1.0f, m);
    object.nomaterialfaces = 1;
    std::vector<int32_t> map = {1, 0, 0};
    std::vector<mqomaterial> records(3);
    records[0].texture = tmstring("wood.bmp");  // model material 0: textured

    int32_t open = -1;
    std::string log = finish(object, 3, map, records, scene, open);

    const std::string rule = "-------------------------------------------------------------------------------\n";
    size_t nomaterial = log.find("ERROR:  1 faces of object 'wing' have no material and are dropped\n");
    size_t first = log.find(rule + "00: (name=wing)");
    size_t second = log.find(rule + "01: (name=wing01)");
    ASSERT_NE(nomaterial, std::string::npos) << log;
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_EQ(nomaterial, 0u);
    EXPECT_LT(first, second);
    EXPECT_LT(log.find(" (v=", first), second);
    // Material 0 maps to model material 1 (no texture), material 2 to the
    // textured model material 0.
    EXPECT_NE(log.find("(notex)", first), std::string::npos);
    EXPECT_LT(log.find("(notex)", first), second);
    EXPECT_EQ(log.find("(notex)", second), std::string::npos);
    // Every part faces +x: axis and pivot lines close each record.
    EXPECT_NE(log.find("<[tmvector3d][Pivot][1.000 ", first), std::string::npos);
    EXPECT_NE(log.find("<[tmvector3d][Pivot][1.000 ", second), std::string::npos);

    std::vector<const tmxglmesh*> made = meshes(scene);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->name.narrow(), "wing");
    EXPECT_EQ(made[1]->name.narrow(), "wing01");
    ASSERT_EQ(made[0]->npatches_, 1);
    ASSERT_EQ(made[1]->npatches_, 1);
    EXPECT_EQ(made[0]->patches[0].materialid, 1);
    EXPECT_EQ(made[1]->patches[0].materialid, 0);
    EXPECT_EQ(open, 2);  // single triangles are open surfaces

    // Welding keeps first-seen order, so the first vertex of each patch is
    // the first corner of the part's first triangle: triangle 1 for
    // material 0, triangle 0 for material 2.
    auto firsty = [](const tmxglmesh* mesh) {
        const tmxglpatch& p = mesh->patches[0];
        return p.vertices[p.vf_coordoffset + 1];
    };
    EXPECT_EQ(firsty(made[0]), 10.0f);
    EXPECT_EQ(firsty(made[1]), 0.0f);
    EXPECT_EQ(made[0]->patches[0].nfaces, 2);
    EXPECT_EQ(made[1]->patches[0].nfaces, 2);
}

TEST(finishobject, partnamesandquietobjects) {
    struct namecase {
        std::string objectname;
        int nparts;
        std::string lastname;
    };
    const std::string longname(260, 'n');
    const namecase cases[] = {
        {"w", 12, "w11"},
        {"box", 101, "box100"},
        {longname, 2, std::string(254, 'n')},
    };
    for (const namecase& k : cases) {
        SCOPED_TRACE(k.nparts);
        mqoscene scene;
        mqoobject object;
        object.name = tmstring(k.objectname.c_str());
        for (int m = 0; m < k.nparts; ++m) addfacing(object, 1.0f, m);
        std::vector<int32_t> map(k.nparts, 0);
        std::vector<mqomaterial> records(1);
        int32_t open = 0;
        finish(object, k.nparts, map, records, scene, open);
        std::vector<const tmxglmesh*> made = meshes(scene);
        ASSERT_EQ(static_cast<int>(made.size()), k.nparts);
        EXPECT_EQ(made.back()->name.narrow(), k.lastname);
        EXPECT_LE(made.front()->name.length(), 254);
    }

    // Faces only beyond the material list, or no triangles at all: no mesh,
    // no output.
    for (int32_t nlines : {0, 2}) {
        mqoscene scene;
        mqoobject object;
        object.name = tmstring("far");
        addfacing(object, 1.0f, 2);
        addfacing(object, 1.0f, 7);
        std::vector<int32_t> map(2, 0);
        std::vector<mqomaterial> records(2);
        int32_t open = -1;
        EXPECT_EQ(finish(object, nlines, map, records, scene, open), "");
        EXPECT_EQ(open, 0);
        EXPECT_EQ(scene.geometry.count, 0);
    }
    mqoscene scene;
    mqoobject empty;
    empty.name = tmstring("empty");
    empty.nomaterialfaces = 3;  // faces that stored nothing
    std::vector<int32_t> map(1, 0);
    std::vector<mqomaterial> records(1);
    int32_t open = -1;
    EXPECT_EQ(finish(empty, 1, map, records, scene, open), "");
    EXPECT_EQ(open, 0);
}

TEST(finishobject, noforwardfacingpart) {
    mqoscene scene;
    mqoobject object;
    object.name = tmstring("plate");
    addtriangle(object.corners, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    object.trianglematerials.push_back(0);
    object.trianglecount = 1;
    std::vector<int32_t> map(1, 0);
    std::vector<mqomaterial> records(1);
    int32_t open = 0;
    std::string log = finish(object, 1, map, records, scene, open);
    EXPECT_NE(log.find("ERROR:  no forward facing found: cannot compute axis and pivot for object plate\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[Axis]"), std::string::npos);
    EXPECT_EQ(open, 1);
}
