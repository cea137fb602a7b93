// Skin construction and joint resolution.
#include "as_test_fixture.h"

#include <cfloat>

namespace as::fixture {
namespace {

using SkinTest = ConverterTest;

// Reads the first joints set of the mesh behind the answer; when it is missing, the failure is
// recorded and a static empty map is returned, so callers carry on and simply read empty lists.
const base::AttribMap& jointsSet(const base::ref<scene::IGeometry>& answer) {
    const base::AttribMap* set =
        item(*ConverterTest::meshOf(answer)->asMap(), names::jointsSets, 0);
    EXPECT_NE(set, nullptr);
    static const base::AttribMap empty;
    return set ? *set : empty;
}

TEST_F(SkinTest, InfluencesAreSortedPerVertexHeaviestFirst) {
    // Three vertices: b0 weighs vertex 0 by 0.25 and vertex 1 by 1, b1 weighs vertex 0 by 0.75,
    // unused weighs none, and no bone touches vertex 2.
    aiMesh* mesh = makeMesh("m", {{1, 2, 3}, {-1, 5, 0}, {9, 9, 9}});
    // A pure translation and a turn keep their rows and translation.
    aiMatrix4x4::Translation(aiVector3D(2, 3, 4),
                             addBone(*mesh, "b0", {{0, 0.25f}, {1, 1.0f}})->mOffsetMatrix);
    // The bottom row of 9s is not part of the 4x3 bind transform, so it must not disturb the rows
    // or translation read back below.
    addBone(*mesh, "b1", {{0, 0.75f}})->mOffsetMatrix =
        aiMatrix4x4(0, -1, 0, 5, 1, 0, 0, 6, 0, 0, 1, 7, 9, 9, 9, 9);
    addBone(*mesh, "unused", {});
    begin(makeScene({mesh}));
    auto answer = convert(0);
    ASSERT_TRUE(answer);

    // With bones, the answer is a skin named after its mesh, and the plain mesh sits behind it as
    // the base.
    auto* skin = dynamic_cast<scene::ISkin*>(answer.get());
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->name(), "m.skin");
    base::IPlugin* base = meshOf(answer);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->name(), "m");

    const base::AttribMap& set = jointsSet(answer);
    EXPECT_EQ(scene::get<base::string>(set, names::name, ""), "defaultJointWeights");
    // Vertex 0 lists b1 before b0 because 0.75 outweighs 0.25, and vertex 1 lists b0 alone, which
    // gives indices 1, 0, 0 and weights 0.75, 0.25, 1.
    EXPECT_EQ(items<std::uint16_t>(set, names::indices), (std::vector<std::uint16_t>{1, 0, 0}));
    EXPECT_EQ(items<float>(set, names::weights), (std::vector<float>{0.75f, 0.25f, 1.0f}));
    // Vertex 2 has no influence: a count of 0 and nothing in the lists.
    EXPECT_EQ(items<std::uint8_t>(set, names::jointCounts), (std::vector<std::uint8_t>{2, 1, 0}));
    EXPECT_EQ(scene::get<std::uint8_t>(set, names::maxVertexJoints, 0), 2);

    // One box per bone over the positions it weighs: b0 spans (1,2,3) and (-1,5,0), b1 covers only
    // (1,2,3), and the unused bone keeps the inverted FLT_MAX box.
    const auto boxes = items<base::box3f>(set, names::jointBounds);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], (base::box3f{{-1, 2, 0}, {1, 5, 3}}));
    EXPECT_EQ(boxes[1], (base::box3f{{1, 2, 3}, {1, 2, 3}}));
    EXPECT_EQ(boxes[2], (base::box3f{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}}));

    // The bind pose lives on the base mesh, with one transform per bone taken from its offset
    // matrix; the unused bone's transform is not checked.
    const base::AttribMap* pose = item(*base, names::bindPoseSets, 0);
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(scene::get<base::string>(*pose, names::name, ""), "defaultBindPose");
    const auto transforms = items<base::mat43>(*pose, names::transforms);
    ASSERT_EQ(transforms.size(), 3u);
    EXPECT_EQ(transforms[0].m, base::mat33f::identity());
    EXPECT_EQ(transforms[0].t, (base::vec3d{2, 3, 4}));
    EXPECT_EQ(transforms[1].m, (base::mat33f::fromRows({0, -1, 0}, {1, 0, 0}, {0, 0, 1})));
    EXPECT_EQ(transforms[1].t, (base::vec3d{5, 6, 7}));
}

TEST_F(SkinTest, WeightOnMissingVertexCountsOnVertexZero) {
    aiMesh* mesh = makeLine("m", 8);
    mesh->mVertices[0] = aiVector3D(-4, 0, 0);
    // Vertex 10 lies past the 8 vertices, so that weight is logged and counted on vertex 0, which
    // gives a count of 1 at vertex 0 and at vertex 3.
    addBone(*mesh, "hand", {{10, 0.5f}, {3, 0.5f}});
    begin(makeScene({mesh}));
    auto answer = convert(0);

    EXPECT_EQ(captured.count("assimp import m| Invalid vertex '10' used by joint hand!"), 1u);
    const base::AttribMap& set = jointsSet(answer);
    EXPECT_EQ(items<std::uint8_t>(set, names::jointCounts),
              (std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0, 0, 0}));
    const auto boxes = items<base::box3f>(set, names::jointBounds);
    ASSERT_EQ(boxes.size(), 1u);
    // The box spans vertex 0 at x -4 and vertex 3 at x 3, so the stray weight also widens the
    // bounds by vertex 0's position.
    EXPECT_EQ(boxes[0], (base::box3f{{-4, 0, 0}, {3, 0, 0}}));
}

// Every bone weighs vertex 1 alone, so its count equals the number of bones: up to 254 fits 8-bit
// counts, 255 to 65534 need 16 bits, and 65535 is refused with an error and no counts at all.
TEST_F(SkinTest, CountWidthFollowsTheLargestVertex) {
    struct Row {
        const char* label;
        unsigned influences;
        // 1: 8-bit counts, 2: 16-bit counts, 0: none written.
        int width;
    };
    const Row rows[] = {
        {"max8bit", 254, 1}, {"min16bit", 255, 2}, {"max16bit", 65534, 2}, {"tooMany", 65535, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        aiMesh* mesh = makeLine(row.label, 2);
        // One bone per influence on vertex 1, built directly: thousands of bones.
        mesh->mNumBones = row.influences;
        // Filling the array in one go avoids append, which would copy the whole list again for
        // each of up to 65535 bones.
        mesh->mBones = new aiBone*[row.influences];
        for (unsigned b = 0; b < row.influences; ++b) {
            auto* bone = new aiBone;
            bone->mNumWeights = 1;
            // Weights of 1/(b+1) fall as b grows, so sorting heaviest first keeps bone order: the
            // first joint is 0 and the last is influences - 1.
            bone->mWeights = new aiVertexWeight[1]{aiVertexWeight(1, 1.0f / float(b + 1))};
            mesh->mBones[b] = bone;
        }
        begin(makeScene({mesh}));
        auto answer = convert(0);
        const base::AttribMap& set = jointsSet(answer);

        const auto joints = items<std::uint16_t>(set, names::indices);
        ASSERT_EQ(joints.size(), row.influences);
        EXPECT_EQ(joints.front(), 0);
        EXPECT_EQ(joints.back(), std::uint16_t(row.influences - 1));
        EXPECT_EQ(captured.count("assimp import " + std::string(row.label) +
                                 "| Can't support more then 65536 joints per vertex!"),
                  row.width == 0 ? 1u : 0u);
        // The type of the zero argument selects the count width read back; vertex 0 has no bone,
        // hence its count of 0.
        auto expectCounts = [&](auto zero) {
            using Count = decltype(zero);
            EXPECT_EQ(scene::get<Count>(set, names::maxVertexJoints, 0), row.influences);
            EXPECT_EQ(items<Count>(set, names::jointCounts),
                      (std::vector<Count>{0, Count(row.influences)}));
        };
        if (row.width == 1)
            expectCounts(std::uint8_t(0));
        else if (row.width == 2)
            expectCounts(std::uint16_t(0));
        else
            EXPECT_TRUE(!set.findEntry(names::jointCounts) &&
                        !set.findEntry(names::maxVertexJoints));
    }
}

TEST_F(SkinTest, SkinNameFollowsTheUniqueMeshNameAndBonesNeedNoPositions) {
    // A node already named arm in the factory pushes the mesh to arm1, and the skin name follows
    // the mesh's unique name.
    auto taken = factory->create(names::node, 3);
    taken->setAttribute<base::string>(names::name, "arm");
    aiMesh* mesh = makeLine("arm", 2);
    // With no positions while mNumVertices stays 2, the bone is still taken and its box stays
    // empty.
    delete[] mesh->mVertices;
    mesh->mVertices = nullptr;
    addBone(*mesh, "j", {{1, 1}});
    begin(makeScene({mesh}));
    auto answer = convert(0);
    EXPECT_EQ(meshOf(answer)->name(), "arm1");
    EXPECT_EQ(answer->name(), "arm1.skin");
    const auto boxes = items<base::box3f>(jointsSet(answer), names::jointBounds);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], base::box3f::empty());
}

// Joints keep the bone order, so an unresolved bone leaves a null slot instead of shifting its
// neighbours' indices.
TEST_F(SkinTest, UnresolvedJointKeepsItsPlace) {
    aiMesh* mesh = makeLine("m", 1);
    addBone(*mesh, "a", {{0, 0.5f}});
    addBone(*mesh, "b", {});
    addBone(*mesh, "c", {{0, 0.5f}});
    // The second mesh is never converted, so its bone a plays no part in the resolution below.
    aiMesh* unconverted = makeLine("n", 1);
    addBone(*unconverted, "a", {});
    begin(makeScene({mesh, unconverted}));
    auto answer = convert(0);

    NodeMap nodes;
    for (const char* name : {"a", "c", "other"}) {
        auto node = factory->create(names::node, 3);
        node->setAttribute<base::string>(names::name, name);
        // The factory answers with an IPlugin, while the map holds INode references, hence the
        // static cast.
        nodes.emplace(name, base::ref<scene::INode>(static_cast<scene::INode*>(node.get())));
    }
    resolveJoints(*state, nodes);

    const auto joints = items<base::ref<base::IPlugin>>(*answer, names::joints);
    ASSERT_EQ(joints.size(), 3u);
    EXPECT_EQ(joints[0].get(), nodes["a"].get());
    EXPECT_EQ(joints[1].get(), nullptr);
    EXPECT_EQ(joints[2].get(), nodes["c"].get());
    EXPECT_EQ(
        captured.count("assimp import m.skin| Unable to resolve joint 'b'! No such node found."),
        1u);
    // Only b is reported: the unconverted mesh's bone and the node named other, which no bone
    // uses, add no messages.
    EXPECT_EQ(captured.messages().size(), 1u);

    // Resolving again replaces the list instead of growing it.
    resolveJoints(*state, nodes);
    EXPECT_EQ(items<base::ref<base::IPlugin>>(*answer, names::joints).size(), 3u);
}

} // namespace
} // namespace as::fixture
