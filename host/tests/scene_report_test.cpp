// What the host reports about a scene, in-process: its objects' world
// frames through the node tree, the listing's lines, the summary's counts.
#include "listing.h"
#include "scene_stats.h"
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Listing, WorldFramesThroughTheNodeTree) {
    base::ref<base::PluginFactory> factory(new base::PluginFactory("listing"));
    scene::register_scene_schema(*factory);
    namespace n = scene::names;
    auto make = [&](base::name_id type, const char* name) {
        base::ref<base::IPlugin> object = factory->create(type, 3);
        object->setAttribute(n::name, base::string(name));
        return object;
    };
    auto adopt = [](base::IPlugin& parent, const base::ref<base::IPlugin>& child) {
        parent.appendAttributeItem<base::ref<base::IPlugin>>(n::children, child);
    };
    // root: at (1, 0, 0), a half turn about Z; arm: 2 along its Y.
    base::ref<base::IPlugin> root = make(n::node, "root"), arm = make(n::node, "arm");
    // The half turn about Z maps arm's (0, 2, 0) to (0, -2, 0), and adding root's (1, 0, 0) gives
    // the position 1 -2 0 expected for spot and ambient below. Their direction 0 0 -1 lies along
    // Z, so the turn leaves it unchanged.
    root->setAttribute(n::translate, base::vec3d{1, 0, 0});
    root->setAttribute(n::rotate, base::quatf{0, 0, 0, 1});
    arm->setAttribute(n::translate, base::vec3d{0, 2, 0});
    adopt(*root, arm);
    adopt(*arm, arm); // a cycle is not followed
    base::ref<base::IPlugin> sceneObject = make(n::scene, "scene");
    sceneObject->setAttribute(n::root, root);

    using L = scene::light_schema;
    base::ref<base::IPlugin> spot = make(n::light, "spot"), panel = make(n::light, "panel"),
                             ambient = make(n::light, "ambient"), loose = make(n::light, "loose");
    // In the expected lines, type 2 is listed as "spot" and type 3 as "area"; the lights given no
    // type are listed as "type unset".
    spot->setAttribute(L::lightType(), std::uint8_t(2));
    // Only the cone angle is set here, yet the expected line also carries "penumbra 5".
    spot->setAttribute(L::spotConeAngle(), 30.0f);
    panel->setAttribute(L::lightType(), std::uint8_t(3));
    panel->setAttribute(L::size(), 2.0f);
    panel->setAttribute(L::sizeRatio(), 0.5f);
    adopt(*arm, spot);
    adopt(*root, panel);
    adopt(*arm, ambient);
    adopt(*root, ambient); // listed at the first place met

    // formatListing reads from this factory, so every object the test checks is made through it.
    const base::string text = host::formatListing(*factory, {host::ListKind::lights});
    std::istringstream lines{std::string(text.data(), text.size())};
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // There are exactly four lines, in the order spot, panel, ambient, loose. Ambient has two
    // parents but gives one line.
    ASSERT_EQ(all.size(), 4u) << text;
    EXPECT_EQ(all[0], "light\tspot\troot/arm\tposition 1 -2 0\tdirection 0 0 -1\ttype spot"
                      "\tcolor 1 1 1\tcone 30 penumbra 5");
    // Panel's line is matched only by its tail, so its path and frame are not pinned by this test.
    EXPECT_NE(all[1].find("\ttype area\tcolor 1 1 1\tsize 2 ratio 0.5"), std::string::npos)
        << all[1];
    EXPECT_EQ(all[2], "light\tambient\troot/arm\tposition 1 -2 0\tdirection 0 0 -1\ttype unset"
                      "\tcolor 1 1 1");
    // A light outside the tree lists "-" as its path and has no position or direction fields.
    EXPECT_EQ(all[3], "light\tloose\t-\ttype unset\tcolor 1 1 1");
    // With no cameras made, the camera listing is the empty string.
    EXPECT_EQ(host::formatListing(*factory, {host::ListKind::cameras}), "");

    base::vector<host::ListKind> kinds;
    base::string error;
    EXPECT_TRUE(host::parseListKinds("lights,cameras", kinds, error));
    EXPECT_EQ(kinds.size(), 2u);
    // The trailing comma leaves an empty kind, so parsing fails, and the error quotes that empty
    // kind as ''.
    EXPECT_FALSE(host::parseListKinds("cameras,", kinds, error));
    EXPECT_NE(error.find("''"), base::string::npos) << error;
}

TEST(SceneStats, CountsFollowLinksAndBothFaceForms) {
    base::ref<base::PluginFactory> factory(new base::PluginFactory("stats"));
    scene::register_scene_schema(*factory);
    namespace n = scene::names;
    // A mesh over 'indices' with one primitive: a single face size, or one per face.
    auto makeMesh = [&](std::initializer_list<std::uint32_t> indices,
                        std::initializer_list<std::uint16_t> vcounts) {
        base::ref<base::IPlugin> mesh = factory->create(n::mesh, 3);
        for (std::uint32_t i : indices)
            mesh->appendAttributeItem<std::uint32_t>(n::indices, i);
        base::AttribMap* primitive = mesh->arrayAttribute(n::primitives)->appendMap();
        for (std::uint16_t v : vcounts)
            if (vcounts.size() == 1)
                primitive->setAttribute<std::uint16_t>(n::vcounts, v);
            else
                primitive->appendAttributeItem<std::uint16_t>(n::vcounts, v);
        return std::pair{mesh, primitive};
    };
    // Triangles over the whole index array.
    base::ref<base::IPlugin> a = makeMesh({0, 1, 2, 0, 2, 3}, {3}).first;
    for (int i = 0; i < 4; ++i)
        a->appendAttributeItem<base::vec3f>(n::positions, base::vec3f{float(i), 0, 0});
    // Positions shared with the first mesh through a link; one count per face.
    base::ref<base::IPlugin> b = makeMesh({0, 1, 2, 0, 1, 2, 3}, {3, 4}).first;
    base::AttribPath path;
    path.addPlugin(a.get()).addMember(n::positions);
    b->linkAttribute(n::positions)->setPath(path);
    // Quads over a range, and a primitive with a zero face size next to it.
    auto [c, quads] = makeMesh({0, 1, 2, 3, 0, 1, 2, 3, 9, 9, 9, 9}, {4});
    // An indexCount of 8 stops the quads after the first eight indices, so the trailing 9s add no
    // face and c has 2 faces. The zero-size primitive adds none.
    quads->setAttribute<std::uint32_t>(n::indexCount, 8);
    c->arrayAttribute(n::primitives)->appendMap()->setAttribute<std::uint16_t>(n::vcounts, 0);

    base::ref<base::IPlugin> skin = factory->create(n::skin, 3);
    skin->appendAttributeItem<base::ref<base::IPlugin>>(n::joints, a);
    skin->appendAttributeItem<base::ref<base::IPlugin>>(n::joints, b);

    const host::SceneStats stats = host::collectStats(*factory);
    ASSERT_EQ(stats.meshes.size(), 3u);
    for (const auto& mesh : stats.meshes)
        EXPECT_EQ(mesh.faces, 2u);
    EXPECT_EQ(stats.meshes[1].vertices, 4u);
    // The 8 vertices are a's 4 plus b's 4 through the link; c sets no positions and adds none. The
    // 6 faces are 2 for each mesh.
    EXPECT_EQ(stats.vertices, 8u);
    EXPECT_EQ(stats.faces, 6u);
    // The count is the two entries appended to the skin's joints, though both are meshes.
    EXPECT_EQ(stats.joints, 2u);
    // Types are counted by type name, over the three meshes and one skin made here.
    EXPECT_EQ(stats.types,
              (base::vector<std::pair<base::string, std::uint32_t>>{{"mesh", 3}, {"skin", 1}}));

    const base::string text = host::formatSummary(stats, 0.25);
    EXPECT_NE(text.find("mesh"), base::string::npos);
    // The 0.25 passed in is expected to be printed with three decimals.
    EXPECT_NE(text.find("0.250 s"), base::string::npos);
}

} // namespace
