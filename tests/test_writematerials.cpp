/*
 * Checks the node tree that tmxgl::writematerials builds from a list of materials. Each test fills
 * the fixture's list through add, calls write once to turn the whole list into nodes below the
 * file's root, and reads the tree back with the doctree helpers. Nothing is written until write
 * runs, so a test may go on changing a material after add has returned it. The tests find a
 * material again by its position among the root's children, so the order of the add calls matters.
 */
#include <gtest/gtest.h>

#include "tests/doctree.h"
#include "xgl/savemodel.h"
#include "xgl/writematerials.h"
#include "tmfile/types.h"

using doctree::child;
using doctree::childnames;

namespace {

using doctree::names;

struct materialtest : doctree::writertest<tmxglmaterial> {
    // The pointer returned is the one held in the list, so fields set through it later are what
    // writematerials sees.
    tmxglmaterial* add(const char* name, int32_t id, tmvector4f specular = {0, 0, 0, 5}) {
        auto* m = new tmxglmaterial(specular, id);
        m->name = tmstring(name);
        list.append(m);
        return m;
    }
    void write() { tmxgl::writematerials(&list, file.root()); }
};

TEST_F(materialtest, MaterialWithoutSlotsIsFourNodes) {
    tmxglmaterial* m = add("skin", 7, {0.25f, 0.5f, 0.75f, 12});
    m->shader = tmstring("phong");
    m->channels[2] = tmstring("normal");   // a channel alone does not put a slot in use
    // Slot 4 has neither a texture name nor a texture object, so its clamp flag must leave no
    // trace in the tree.
    m->clamp[4][0] = 1;
    write();
    std::vector<doctree::node> all = doctree::flatten(file);
    // The material node and its three children. The assertion is fatal because all[0] is read
    // next.
    ASSERT_EQ(all.size(), 4u);
    tmfilelink* mat = all[0].link;
    EXPECT_EQ(all[0].name, "material");
    EXPECT_EQ(all[0].type, tmfile::type_string8);
    EXPECT_EQ(doctree::str(mat), "skin");
    EXPECT_EQ(childnames(mat), (names{"id", "specular", "shader"}));
    EXPECT_EQ(doctree::i32(child(mat, "id")), 7);
    EXPECT_EQ(child(mat, "specular")->item->type, tmfile::type_tmvector4f);
    EXPECT_EQ(tmxgl::itemfloats(*child(mat, "specular")->item, 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 12}));
    EXPECT_EQ(doctree::str(child(mat, "shader")), "phong");
}

TEST_F(materialtest, ClampFlagsBecomeWrapBytes) {
    struct row {
        int32_t u, v;
        std::vector<uint32_t> wrap;
    };
    // The bytes are the flags inverted: a zero flag gives 1, anything else gives 0. The last row,
    // 5 and -1 giving 0 and 0, shows that every nonzero value counts as set, not just 1.
    const row rows[] = {{0, 0, {1, 1}}, {1, 0, {0, 1}}, {0, 1, {1, 0}}, {5, -1, {0, 0}}};
    for (const row& r : rows) {
        tmxglmaterial* m = add("m", 0);
        // The name puts slot 0 in use; without it there would be no texture node to carry the wrap
        // bytes.
        m->texturenames[0] = tmstring("a.png");
        m->clamp[0][0] = r.u;
        m->clamp[0][1] = r.v;
    }
    write();
    for (int i = 0; i < 4; ++i) {
        tmfilelink* wrap = child(child(child(file.rootlink, "material", i), "texture"), "wrap");
        ASSERT_NE(wrap, nullptr);
        EXPECT_EQ(wrap->item->type, tmfile::type_vecnuint8);
        EXPECT_EQ(doctree::u32s(wrap), rows[i].wrap) << "clamp " << rows[i].u << " " << rows[i].v;
    }
}

TEST_F(materialtest, SlotsInUseInIncreasingOrderWithTheirNumbers) {
    tmxglmaterial* a = add("two slots", 0);
    // Slot 1 is filled before slot 0, so the order expected below can come only from the slot
    // numbers.
    a->texturenames[1] = tmstring("bump.png");
    a->channels[1] = tmstring("normal");
    a->texturenames[0] = tmstring("skin.png");
    a->channels[0] = tmstring("diffuse");
    tmxglmaterial* b = add("slot three", 1);
    b->texturenames[3] = tmstring("three.png");
    write();

    tmfilelink* ma = child(file.rootlink, "material", 0);
    EXPECT_EQ(childnames(ma), (names{"id", "specular", "shader", "texture", "texture"}));
    const char* channel[] = {"diffuse", "normal"};
    const char* texname[] = {"skin.png", "bump.png"};
    for (int k = 0; k < 2; ++k) {
        tmfilelink* t = child(ma, "texture", k);
        EXPECT_EQ(doctree::i32(t), k);
        EXPECT_EQ(childnames(t), (names{"channel", "name", "wrap", "id"}));
        EXPECT_EQ(doctree::str(child(t, "channel")), channel[k]);
        EXPECT_EQ(doctree::str(child(t, "name")), texname[k]);
        EXPECT_EQ(doctree::i32(child(t, "id")), k);
    }
    // The value is the slot number, not a running count.
    tmfilelink* mb = child(file.rootlink, "material", 1);
    tmfilelink* t3 = child(mb, "texture");
    ASSERT_NE(t3, nullptr);
    EXPECT_EQ(child(mb, "texture", 1), nullptr);
    EXPECT_EQ(doctree::i32(t3), 3);
    EXPECT_EQ(doctree::i32(child(t3, "id")), 3);
}

TEST_F(materialtest, TextureObjectGivesChannelFileNameAndWrap) {
    struct row {
        const char* path;
        const char* name;
    };
    // The name starts at the last separator and keeps it. In the last row the backslash comes
    // after the slash, so the cut is there and the name is "\z.png".
    const row rows[] = {{"maps/wood.bmp", "/wood.bmp"}, {"c:\\tex\\a b.png", "\\a b.png"}, {"plain.tga", "plain.tga"},
                        {"x/y\\z.png", "\\z.png"}};
    for (int i = 0; i < 4; ++i) {
        // The material owns its handle and, through it, the texture.
        auto* texture = new tmtexture();
        texture->refcount = 1;
        texture->path = tmstring(rows[i].path);
        texture->channel = tmstring("diffuse");
        texture->clampu = i % 2;
        tmxglmaterial* m = add("t", i);
        // No texture name is set for slot 5, so the object alone has to put the slot in use.
        m->textures[5] = new tmtexturehandle{texture};
    }
    write();
    for (int i = 0; i < 4; ++i) {
        tmfilelink* t = child(child(file.rootlink, "material", i), "texture");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(doctree::i32(t), 5);
        EXPECT_EQ(doctree::str(child(t, "name")), rows[i].name) << rows[i].path;
        EXPECT_EQ(doctree::str(child(t, "channel")), "diffuse");
        // clampu is 1 for odd i and clampv is left alone, so the rows alternate between 1 1 and 0
        // 1.
        EXPECT_EQ(doctree::u32s(child(t, "wrap")), (std::vector<uint32_t>{i % 2 ? 0u : 1u, 1u}));
    }
}

TEST_F(materialtest, MaterialsInListOrderAndNothingForAnEmptyList) {
    add("first", 4);
    add("second", 4);   // equal materials are not merged here
    add("third", 1);
    write();
    std::vector<std::string> order;
    for (tmfilelink* c = file.rootlink->firstchild; c; c = c->next) order.push_back(doctree::str(c));
    EXPECT_EQ(order, (names{"first", "second", "third"}));

    // A separate file, so that the nodes written above cannot hide a stray one. A null list has to
    // behave like an empty one.
    tmfile_file empty;
    tmxgllist<tmxglmaterial> none;
    tmxgl::writematerials(&none, empty.root());
    tmxgl::writematerials(nullptr, empty.root());
    EXPECT_EQ(empty.rootlink->firstchild, nullptr);
}

}  // namespace
