// The node conversion: names, the decomposed transforms and the tree.
#include "as_node.h"
#include "as_test_fixture.h"

#include <array>
#include <cmath>
#include <random>

namespace {

using S = scene::node_schema;
using as::fixture::withChildren;

// Each call to convert starts a fresh import state over an empty aiScene but keeps the same
// factory, so objects made earlier in a test still take part in naming, as the first test relies
// on.
struct NodeTest : as::fixture::ConverterTest {
    base::ref<scene::INode> convert(const aiNode* root) {
        begin(new aiScene);
        return as::importNode(*state, root);
    }
    // Wraps one matrix in a childless node named n, so each row exercises only the transform
    // decomposition; the aiNode lives on the stack and is gone once the converted node is
    // returned.
    base::ref<scene::INode> convertMatrix(const aiMatrix4x4& m) {
        aiNode node("n");
        node.mTransformation = m;
        return convert(&node);
    }
    static std::vector<base::ref<base::IPlugin>> children(scene::INode& node) {
        return as::fixture::items<base::ref<base::IPlugin>>(node, S::children());
    }
};

TEST_F(NodeTest, NamesAreMadeUniqueChildrenKeepOrderAndASharedNodeIsOne) {
    // Made before the import, this object already holds the name Leg, so the imported Leg must
    // become Leg1, while the name map below keeps this one under Leg.
    base::ref<base::IPlugin> earlier = factory->create(S::type(), 0);
    earlier->setAttribute(S::name(), base::string("Leg"));
    aiNode* root =
        withChildren("", {new aiNode(""), new aiNode("Arm"), new aiNode("Arm"), new aiNode("Leg")});
    base::ref<scene::INode> node = convert(root);
    ASSERT_TRUE(node);
    // Empty names fall back to node and share its counter: the root takes node and the empty first
    // child takes node1.
    EXPECT_EQ(node->name(), "node");
    const auto kids = children(*node);
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[0]->name(), "node1");
    EXPECT_EQ(kids[1]->name(), "Arm");
    EXPECT_EQ(kids[2]->name(), "Arm1");
    EXPECT_EQ(kids[3]->name(), "Leg1");

    // The first holder of a name keeps it in the name-to-node map, including
    // nodes made before the import.
    auto byName = as::nodesByName(*factory);
    EXPECT_EQ(byName.at("Arm").get(), kids[1].get());
    EXPECT_EQ(byName.at("Arm1").get(), kids[2].get());
    EXPECT_EQ(byName.at("Leg").get(), earlier.get());
    EXPECT_EQ(byName.at("Leg1").get(), kids[3].get());
    // aiNode's destructor deletes its children, so this frees the whole first tree.
    delete root;

    // A node listed twice is converted once.
    root = new aiNode("root");
    aiNode* shared = new aiNode("shared");
    root->mNumChildren = 2;
    // Both slots point at one aiNode, standing for a node that a file lists twice.
    root->mChildren = new aiNode* [2] { shared, shared };
    const auto twice = children(*convert(root));
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].get(), twice[1].get());
    // Clearing the second slot keeps aiNode's destructor, which deletes every child, from deleting
    // the shared node twice.
    root->mChildren[1] = nullptr;
    delete root;
}

// Identity, mirror and translation.
struct Fixed {
    const char* label;
    aiMatrix4x4 matrix;
    base::vec3d translate;
    base::quatf rotate;
    base::vec3f scale;
};

TEST_F(NodeTest, FixedMatrices) {
    const float x = 0.1f, y = -123456.789f;
    // The mirror row works as diag(-1,1,1) = diag(-1,-1,-1) times diag(1,-1,-1): a uniform scale
    // of -1 and a half turn about x, whose quaternion has only its x part set. For the
    // translation, double(0.1f) keeps the float's value, about 0.10000000149, rather than 0.1.
    const Fixed rows[] = {
        {"identity", aiMatrix4x4(), {0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1}},
        {"mirror",
         aiMatrix4x4(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
         {0, 0, 0},
         {0, 1, 0, 0},
         {-1, -1, -1}},
        // Stored as the doubles of the source floats, not rounded again.
        {"translation",
         aiMatrix4x4(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, 3, 0, 0, 0, 1),
         {double(x), double(y), 3},
         {1, 0, 0, 0},
         {1, 1, 1}},
    };
    for (const Fixed& row : rows) {
        SCOPED_TRACE(row.label);
        base::ref<scene::INode> node = convertMatrix(row.matrix);
        // Defaults of 9 make a missing attribute fail instead of passing as zero or identity.
        EXPECT_EQ(scene::get(*node, S::translate(), base::vec3d{9, 9, 9}), row.translate);
        const base::quatf q = scene::get(*node, S::rotate(), base::quatf{9, 9, 9, 9});
        // Loops over the quaternion's members through pointers to members; EXPECT_FLOAT_EQ allows
        // a few units in the last place for each part.
        for (auto part : {&base::quatf::w, &base::quatf::x, &base::quatf::y, &base::quatf::z})
            EXPECT_FLOAT_EQ(q.*part, row.rotate.*part);
        EXPECT_EQ(scene::get(*node, S::scale(), base::vec3f{9, 9, 9}), row.scale);
        EXPECT_EQ(node->findEntry(S::shear()), nullptr);
    }
}

TEST_F(NodeTest, RandomMatricesRoundTrip) {
    // The fixed seed keeps the 300 matrices, and so the mirrored and sheared counts, the same on
    // every run.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> element(-2, 2);
    int mirrored = 0, sheared = 0;
    for (int i = 0; i < 300; ++i) {
        aiMatrix4x4 m;
        // Only the top three rows are filled; the bottom row keeps the default identity's 0, 0, 0,
        // 1, so m stays affine.
        for (unsigned row = 0; row < 3; ++row)
            for (unsigned column = 0; column < 4; ++column)
                m[row][column] = element(random);
        // Determinant of the upper 3x3 by cofactors along the first row; a negative sign marks a
        // mirror.
        const float det = m.a1 * (m.b2 * m.c3 - m.b3 * m.c2) - m.a2 * (m.b1 * m.c3 - m.b3 * m.c1) +
                          m.a3 * (m.b1 * m.c2 - m.b2 * m.c1);
        // Nearly singular matrices amplify float rounding beyond any fixed bound.
        if (std::fabs(det) < 0.25f)
            continue;
        mirrored += det < 0;
        base::ref<scene::INode> node = convertMatrix(m);
        sheared += node->findEntry(S::shear()) != nullptr;
        // The node's own composition of what it holds.
        const base::mat43 back = node->localTransformation();
        const double t[] = {back.t.x, back.t.y, back.t.z};
        for (unsigned row = 0; row < 3; ++row)
            for (unsigned column = 0; column < 4; ++column)
                ASSERT_NEAR(column < 3 ? back.m.m[row][column] : t[row], m[row][column], 1e-5)
                    << "matrix " << i << " element " << row << "," << column;
    }
    // These lower bounds make sure the random set really exercised negative-scale and shear
    // decompositions.
    EXPECT_GT(mirrored, 20);
    EXPECT_GT(sheared, 20);
}

// A degenerate axis writes a finite shear and is reported at debug level only;
// a sound decomposition with shear reports nothing.
TEST_F(NodeTest, DecompositionErrorsAreReportedAtDebugLevel) {
    // The second axis repeats the first: its scale is 0.
    const aiMatrix4x4 degenerate(1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    // RotationX fills a turn of 0.7 radians about x; setting a2 then gives the second axis an x
    // part, a shear that still decomposes soundly, and c4 adds a z translation.
    aiMatrix4x4 sheared;
    aiMatrix4x4::RotationX(0.7f, sheared);
    sheared.a2 = 0.5f;
    sheared.c4 = 2;
    for (const aiMatrix4x4* m : std::array<const aiMatrix4x4*, 2>{&degenerate, &sheared}) {
        // Each matrix is converted once with capture limited to warnings and once with debug, so
        // the degenerate message must show up only when debug entries are kept.
        for (int level : {base::logWarning, base::logDebug}) {
            SCOPED_TRACE(testing::Message() << (m == &degenerate) << " " << level);
            base::CaptureLog capture;
            capture.setMaxLevel(level);
            base::ScopedLog scoped(capture);
            base::ref<scene::INode> node = convertMatrix(*m);
            const base::vec3f h = scene::get(*node, S::shear(), base::vec3f{0, 0, 0});
            EXPECT_TRUE(std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z));
            const auto entries = capture.entries();
            if (level < base::logDebug || m != &degenerate) {
                EXPECT_TRUE(entries.empty());
                continue;
            }
            // The degenerate axis comes out as a y scale of 0, with exactly one debug entry on the
            // logAll channel.
            EXPECT_EQ(scene::get(*node, S::scale(), base::vec3f{9, 9, 9}).y, 0.f);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].channel, base::logAll);
            EXPECT_EQ(entries[0].level, base::logDebug);
            // The message is prefixed with assimp import and the node's name, and the zeroed axis
            // reports a magnitude of exactly 1.
            EXPECT_EQ(capture.count("assimp import " + node->name() +
                                    "| Matrix decomposition error detected of magnitude "
                                    "1.0000000000!"),
                      1u);
        }
    }
}

} // namespace
