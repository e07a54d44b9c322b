// Material conversion: texture slots, the normal-map naming rule, merging of
// equal materials and dense ids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mqo/materials.h"

namespace {

mqomaterial makematerial(const char* texture, float spc, float power) {
    mqomaterial m;
    m.texture = tmstring(texture);
    m.specular = {spc, spc, spc, power};
    return m;
}

std::vector<const tmxglmaterial*> listed(const tmxgllist<tmxglmaterial>& list) {
    std::vector<const tmxglmaterial*> out;
    for (auto* n = list.head; n; n = n->next) out.push_back(n->object);
    return out;
}

struct slotcase {
    const char* texture;
    const char* slot0;   // "" when slot 0 stays empty
    const char* slot1;   // "" when slot 1 stays empty
};

}  // namespace

TEST(materials, textureslots) {
    const slotcase cases[] = {
        {"wing_color.dds", "wing_color.dds", "wing_normal.dds"},
        {"a_color_b.png", "a_color_b.png", "a_normal.png"},
        {"w_color.jpeg", "w_color.jpeg", "w_normaljpeg"},
        {"_color.dds", "_color.dds", ""},
        {"wing_Color.dds", "wing_Color.dds", ""},
        {"x_color_color.tga", "x_color_color.tga", "x_normal.tga"},
        {"plain.bmp", "plain.bmp", ""},
        {"", "", ""},
    };
    for (const slotcase& c : cases) {
        SCOPED_TRACE(c.texture);
        tmxgllist<tmxglmaterial> list;
        mqomaterialindex index;
        ASSERT_EQ(findoraddmaterial(makematerial(c.texture, 0.5f, 5.0f), 0, list, index), 0);
        ASSERT_EQ(list.count, 1);
        const tmxglmaterial& m = *list.head->object;
        EXPECT_EQ(m.texturenames[0].narrow(), c.slot0);
        EXPECT_EQ(m.channels[0].narrow(), *c.slot0 ? "diffuse" : "");
        EXPECT_EQ(m.texturenames[1].narrow(), c.slot1);
        EXPECT_EQ(m.channels[1].narrow(), *c.slot1 ? "normal" : "");
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(m.clamp[k][0], 0);
            EXPECT_EQ(m.clamp[k][1], 0);
            EXPECT_EQ(m.textures[k], nullptr);
            if (k >= 2) {
                EXPECT_TRUE(m.texturenames[k].empty());
            }
        }
        EXPECT_EQ(m.specular.x, 0.5f);
        EXPECT_EQ(m.specular.y, 0.5f);
        EXPECT_EQ(m.specular.z, 0.5f);
        EXPECT_EQ(m.specular.w, 5.0f);
        EXPECT_TRUE(m.name.empty());
        EXPECT_TRUE(m.shader.empty());
        EXPECT_EQ(m.id, 0);
    }
}

TEST(materials, mergingandids) {
    tmxgllist<tmxglmaterial> list;
    mqomaterialindex index;
    // The run passes the number of distinct materials so far as the candidate.
    struct step {
        const char* texture;
        float spc, power;
        int32_t expected;
    };
    const step steps[] = {
        {"wood.bmp", 0.0f, 5.0f, 0},
        {"", 0.0f, 5.0f, 1},
        {"wood.bmp", 0.0f, 5.0f, 0},    // same texture and specular: merged
        {"wood.bmp", 0.0f, 6.0f, 2},    // same texture, other power
        {"", 0.0f, 5.0f, 1},            // untextured lines with equal specular share one
        {"", -0.0f, 5.0f, 1},           // -0 equals 0
        {"stone.bmp", 0.0f, 5.0f, 3},
        {"wood.bmp", 0.25f, 5.0f, 4},
    };
    int32_t kept = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(std::string(s.texture) + " " + std::to_string(s.power));
        int32_t id = findoraddmaterial(makematerial(s.texture, s.spc, s.power), kept, list, index);
        EXPECT_EQ(id, s.expected);
        if (id == kept) ++kept;
    }
    EXPECT_EQ(list.count, 5);
    std::vector<const tmxglmaterial*> all = listed(list);
    for (int32_t i = 0; i < static_cast<int32_t>(all.size()); ++i) EXPECT_EQ(all[i]->id, i);
}

TEST(materials, nanspecularnevermerges) {
    tmxgllist<tmxglmaterial> list;
    mqomaterialindex index;
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(findoraddmaterial(makematerial("a.bmp", nan, 5.0f), 0, list, index), 0);
    EXPECT_EQ(findoraddmaterial(makematerial("a.bmp", nan, 5.0f), 1, list, index), 1);
    EXPECT_EQ(list.count, 2);
}

TEST(materials, listschangedelsewhere) {
    mqomaterialindex index;
    {
        tmxgllist<tmxglmaterial> first;
        EXPECT_EQ(findoraddmaterial(makematerial("a.bmp", 0, 5), 0, first, index), 0);
        EXPECT_EQ(findoraddmaterial(makematerial("b.bmp", 0, 5), 1, first, index), 1);
    }
    // A new list holds nothing of the old one, even at the same address.
    tmxgllist<tmxglmaterial> second;
    EXPECT_EQ(findoraddmaterial(makematerial("b.bmp", 0, 5), 0, second, index), 0);
    EXPECT_EQ(second.count, 1);

    // A material appended directly is found as well, by its own id.
    auto* direct = new tmxglmaterial({0, 0, 0, 9}, 7);
    second.append(direct);
    EXPECT_EQ(findoraddmaterial(makematerial("", 0, 9), 2, second, index), 7);
    EXPECT_EQ(second.count, 2);

    // After a clear the list is empty again for the lookup too.
    second.clear();
    EXPECT_EQ(findoraddmaterial(makematerial("b.bmp", 0, 5), 0, second, index), 0);
    EXPECT_EQ(second.count, 1);
}

TEST(materials, firstequalmaterialwins) {
    mqomaterialindex index;
    tmxgllist<tmxglmaterial> list;
    // Two equal materials appended directly: the one nearer the head is used.
    list.append(new tmxglmaterial({0, 0, 0, 3}, 4));
    list.append(new tmxglmaterial({0, 0, 0, 3}, 9));
    EXPECT_EQ(findoraddmaterial(makematerial("", 0, 3), 2, list, index), 4);
}
