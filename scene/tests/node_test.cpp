// Node transforms against independent compositions, and node bounds gathered
// from children.
#include "scene_fixture.h"
#include <scene_assimp/scene/scene_getter.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scene;
using base::box3d, base::mat33d, base::mat43, base::quatf, base::vec3d, base::vec3f;
using base::ref, base::IPlugin, base::PluginFactory;
using PluginRef = ref<IPlugin>;

// Degrees-to-radians factor: 90 * kDeg is pi/2. It is used for the angles given to axisMatrix and
// for the half angles of the quaternions below.
constexpr double kDeg = std::numbers::pi / 180.0;

// A child with a fixed box that counts how often it is asked to compute.
struct Probe : IPlugin, IBounded {
    using IPlugin::typeName;
    box3d box;
    // Counts computeBounds calls only. Reading cachedBounds leaves it alone, so a count that stays
    // put shows the parent reused what it stored instead of asking this child again.
    int visits = 0;

    // Registers the IBounded side through addInterface, so the probe answers as a bounded child
    // once a node adopts it.
    explicit Probe(const box3d& b) : box(b) { addInterface(static_cast<IBounded*>(this)); }
    // The override is const but must hand back a mutable owner, hence the const_cast of this.
    IPlugin* interfaceOwner() const override { return const_cast<Probe*>(this); }
    box3d cachedBounds() const override { return box; }
    // Mode and recursion flag are ignored: every call counts one visit and overwrites result with
    // the fixed box.
    void computeBounds(box3d& result, std::uint32_t, bool) override {
        ++visits;
        result = box;
    }
};

struct NodeTest : scene_tests::SceneTest {
    ref<INode> node() { return make<INode>("node"); }
    // Appends a strong PluginRef under "children". A child that lists its own ancestor therefore
    // forms a reference cycle, which the ancestor test breaks by hand.
    static void adopt(INode& parent, IPlugin* child) {
        parent.appendAttributeItem<PluginRef>(names::children, PluginRef(child));
    }
};

// Right-handed rotation about X for axis 0, Y for 1 and Z for any other value. For Z at 90
// degrees, c=0 and s=1, so (1,0,0) maps to (0,1,0).
mat33d axisMatrix(int axis, double degrees) {
    const double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg);
    switch (axis) {
    case 0:
        return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    case 1:
        return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    default:
        return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
    }
}

// Compares only the 3x3 linear part of the 4x3 matrix, entry by entry. The translation is not
// looked at, and the failure message names the row and column.
void expectLinear(const mat43& actual, const mat33d& expected, double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual.m.m[r][c], expected.m[r][c], tolerance) << "at " << r << "," << c;
}

void expectPoint(const vec3d& actual, const vec3d& expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectBox(const box3d& actual, const box3d& expected, double tolerance = 1e-6) {
    expectPoint(actual.min, expected.min, tolerance);
    expectPoint(actual.max, expected.max, tolerance);
}

// ---- Rotation sources ----

struct RotationCase {
    const char* name;
    std::function<void(INode&)> setup;
    mat33d expected;
};

const mat33d kIdentity = mat33d::identity();

// clang-format off
const RotationCase kRotations[] = {
    {"ZeroQuaternionIsIdentity",
        [](INode& n) { n.setAttribute(names::rotate, quatf{0, 0, 0, 0}); }, kIdentity},
    // Normalising this one would turn it into half a turn about Z.
    {"TinyQuaternionIsIdentity",
        [](INode& n) { n.setAttribute(names::rotate, quatf{0, 0, 0, 1e-7f}); }, kIdentity},
    {"LongQuaternionIsNormalised",
        [](INode& n) { n.setAttribute(names::rotate, quatf{0, 0, 0, 2}); },
        mat33d::diagonal({-1, -1, 1})},
    {"EulerX90",
        [](INode& n) {
            // Mode 0 reads rotateEuler as degrees. The expected matrix comes from a quaternion
            // with a 45 degree half angle about X, a route independent of axisMatrix.
            n.setAttribute(names::rotateMode, std::uint8_t(0));
            n.setAttribute(names::rotateEuler, vec3f{90, 0, 0});
        },
        base::quatd{std::cos(45 * kDeg), std::sin(45 * kDeg), 0, 0}.rotationMatrix()},
    {"EulerAnglesInRotate",
        [](INode& n) {
            // In mode 0, a vec3f stored in "rotate" is read as Euler angles too, here 90 degrees
            // about Z.
            n.setAttribute(names::rotateMode, std::uint8_t(0));
            n.setAttribute(names::rotate, vec3f{0, 0, 90});
        },
        axisMatrix(2, 90)},
    {"UnknownOrderReadsAsDefault",
        [](INode& n) {
            n.setAttribute(names::rotateMode, std::uint8_t(0));
            // Order 9 lies past the six known orders and reads as order 0, XYZ. With Z at 0 the
            // expected is Y(90)·X(90), with X acting first.
            n.setAttribute(names::rotateOrder, std::uint8_t(9));
            n.setAttribute(names::rotateEuler, vec3f{90, 90, 0});
        },
        axisMatrix(1, 90) * axisMatrix(0, 90)},
    {"AxisAngle",
        [](INode& n) {
            n.setAttribute(names::rotateMode, std::uint8_t(1));
            // Axis (0,0,1) with the angle, 90 degrees, in the fourth component, which is the same
            // as axisMatrix(2, 90).
            n.setAttribute(names::rotateAxisAngle, base::vec4f{0, 0, 1, 90});
        },
        axisMatrix(2, 90)},
    {"UnknownModeIgnoresRotation",
        [](INode& n) {
            // Mode 7 is no known mode, so even the half turn about Z held in "rotate" is dropped
            // and the linear part stays identity.
            n.setAttribute(names::rotateMode, std::uint8_t(7));
            n.setAttribute(names::rotate, quatf{0, 0, 0, 1});
        },
        kIdentity}};
// clang-format on

TEST_F(NodeTest, RotationSourcesGiveTheLinearPart) {
    for (const RotationCase& c : kRotations) {
        SCOPED_TRACE(c.name);
        ref<INode> n = node();
        c.setup(*n);
        expectLinear(n->localTransformation(), c.expected, 1e-6);
    }
}

// The order names the axis applied first; compare with axis matrices
// multiplied so that the first one acts first.
TEST_F(NodeTest, EulerOrderMatchesAxisMatricesInNamedOrder) {
    static constexpr const char* kNames[6] = {"XYZ", "YZX", "ZXY", "XZY", "YXZ", "ZYX"};
    // The axes of each order, listed in the order they act. Row 1, "YZX", applies Y first, then Z,
    // then X.
    static constexpr int kAxes[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                        {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    // A distinct angle per axis, indexed by axis (X 30, Y -50, Z 70), so swapping any two axes
    // changes the result.
    const double angles[3] = {30, -50, 70};
    for (std::uint8_t order = 0; order < 6; ++order) {
        SCOPED_TRACE(kNames[order]);
        mat33d expected = mat33d::identity();
        // Left-multiplying each next matrix makes the first-listed axis act first. For "YZX" the
        // expected ends as X(30)·Z(70)·Y(-50).
        for (int axis : kAxes[order])
            expected = axisMatrix(axis, angles[axis]) * expected;
        ref<INode> n = node();
        n->setAttribute(names::rotateMode, std::uint8_t(0));
        n->setAttribute(names::rotateOrder, order);
        n->setAttribute(names::rotateEuler, vec3f{30, -50, 70});
        expectLinear(n->localTransformation(), expected, 1e-6);
    }
}

// ---- Pivots ----

struct PivotCase {
    const char* name;
    std::function<void(INode&)> setup;
    vec3d point, expected;
};

// Quaternion (w,x,y,z) with a 45 degree half angle about Z, which is a quarter turn, rounded to
// float.
const quatf kZ90{float(std::cos(45 * kDeg)), 0, 0, float(std::sin(45 * kDeg))};

// clang-format off
const PivotCase kPivots[] = {
    {"RotatePivotStays",
        [](INode& n) {
            n.setAttribute(names::rotate, kZ90);
            n.setAttribute(names::rotatePivot, vec3d{1, 0, 0});
        },
        {1, 0, 0}, {1, 0, 0}},
    {"RotatesAboutPivot",
        [](INode& n) {
            // (2,0,0) lies one unit from the pivot along X. A quarter turn about Z through (1,0,0)
            // carries it to (1,1,0).
            n.setAttribute(names::rotate, kZ90);
            n.setAttribute(names::rotatePivot, vec3d{1, 0, 0});
        },
        {2, 0, 0}, {1, 1, 0}},
    {"ScalePivotStaysUnderShearAndScale",
        [](INode& n) {
            // Shear and scale both act about (1,1,1), so that point stays fixed whatever linear
            // part results.
            n.setAttribute(names::scale, vec3f{2, 3, 4});
            n.setAttribute(names::shear, vec3f{0.5f, -0.25f, 0.75f});
            n.setAttribute(names::scalePivot, vec3d{1, 1, 1});
        },
        {1, 1, 1}, {1, 1, 1}},
    // Scaled about (1,0,0) to (4,0,0), turned about (1,0,0) to (1,3,0), moved.
    {"BothPivotsThenTranslate",
        [](INode& n) {
            n.setAttribute(names::translate, vec3d{0, 0, 5});
            n.setAttribute(names::rotate, kZ90);
            n.setAttribute(names::rotatePivot, vec3d{1, 0, 0});
            n.setAttribute(names::scale, vec3f{3, 3, 3});
            n.setAttribute(names::scalePivot, vec3d{1, 0, 0});
        },
        {2, 0, 0}, {1, 3, 5}},
    // Orbiting (1,2,3) at distance 5, its -Z axis reaches the target.
    {"TargetDrivenLooksAtTarget",
        [](INode& n) {
            // Transformation mode 1, target-driven by this case's name, places the node from
            // target, distance, azimuth and altitude. The point five units down local -Z must land
            // on the target.
            n.setAttribute(names::transformation, std::uint8_t(1));
            n.setAttribute(names::targetPosition, vec3d{1, 2, 3});
            n.setAttribute(names::distance, 5.0);
            n.setAttribute(names::azimuth, 90.0f);
            n.setAttribute(names::altitude, 30.0f);
        },
        {0, 0, -5}, {1, 2, 3}}};
// clang-format on

TEST_F(NodeTest, PivotsMapPoints) {
    for (const PivotCase& c : kPivots) {
        SCOPED_TRACE(c.name);
        ref<INode> n = node();
        c.setup(*n);
        expectPoint(n->localTransformation().transformPoint(c.point), c.expected);
    }
}

// ---- Translate, rotate, shear and scale together ----

// M = T · R · E(hyz) · E(hxz) · E(hxy) · S, each shear an elementary matrix
// of its own: the composition the importer's matrix decomposition inverts.
TEST_F(NodeTest, ComposesTranslateRotateShearAndScale) {
    // Fixed seed, so the hundred random cases are the same on every run.
    std::mt19937 random(20240611);
    // unit feeds the translation, quaternion and shear; factor keeps each scale magnitude between
    // 0.2 and 3, away from zero.
    std::uniform_real_distribution<float> unit(-1, 1), factor(0.2f, 3);
    // Identity with h at row r, column c. For example, shearOf(0, 1, hx) adds hx times y to x.
    auto shearOf = [](int r, int c, double h) {
        mat33d e = mat33d::identity();
        e.m[r][c] = h;
        return e;
    };
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const vec3d translate{unit(random) * 1000.0, unit(random) * 1000.0, unit(random) * 1000.0};
        const double w = unit(random), x = unit(random), y = unit(random), z = unit(random);
        const double length = std::sqrt(w * w + x * x + y * y + z * z);
        const base::quatd q{w / length, x / length, y / length, z / length};
        // The node holds this float copy while the expected matrix uses the double q. That
        // rounding, together with the float scale and shear, is why the linear check allows 1e-5.
        const quatf rotate{float(q.w), float(q.x), float(q.y), float(q.z)};
        // Every other matrix mirrors.
        const vec3f scale{factor(random) * (i % 2 ? -1 : 1), factor(random), factor(random)};
        const vec3f shear{unit(random), unit(random), unit(random)};
        ref<INode> n = node();
        n->setAttribute(names::translate, translate);
        n->setAttribute(names::rotate, rotate);
        n->setAttribute(names::scale, scale);
        n->setAttribute(names::shear, shear);

        // Rightmost factor acts first: scale, then the xy, xz and yz shears, then the rotation.
        const mat33d expected = q.rotationMatrix() * shearOf(1, 2, shear.z) *
                                shearOf(0, 2, shear.y) * shearOf(0, 1, shear.x) *
                                mat33d::diagonal({scale.x, scale.y, scale.z});
        const mat43 composed = n->localTransformation();
        expectLinear(composed, expected, 1e-5);
        EXPECT_EQ(composed.t, translate);
    }
}

// ---- Bounds ----

box3d box(vec3d min, vec3d max) {
    return {min, max};
}

TEST_F(NodeTest, NodeWithoutChildrenIsEmpty) {
    for (std::uint32_t mode : {boundsComputed, boundsUpdate, boundsCached}) {
        ref<INode> n = node();
        // Pre-filled with a non-empty box, so the check shows computeBounds overwrites result
        // instead of leaving it.
        box3d result = box({0, 0, 0}, {1, 1, 1});
        n->computeBounds(result, mode, true);
        EXPECT_EQ(result, box3d::empty()) << mode;
        // Only the modes that maintain "bounds" store it.
        EXPECT_EQ(n->findEntry(names::bounds) != nullptr, mode != boundsComputed) << mode;
    }
}

TEST_F(NodeTest, CachedModeAnswersStoredBoxWithoutVisitingChildren) {
    ref<INode> root = node();
    ref<Probe> probe(new Probe(box({0, 0, 0}, {1, 1, 1})));
    adopt(*root, probe.get());

    box3d result;
    root->computeBounds(result, boundsCached, true);
    EXPECT_EQ(result, probe->box);
    EXPECT_EQ(probe->visits, 1);

    // Growing the probe's box is not seen by the cached mode, which returns the stored
    // (0,0,0)-(1,1,1) without a visit.
    probe->box = box({-5, -5, -5}, {5, 5, 5});
    root->computeBounds(result, boundsCached, true);
    EXPECT_EQ(result, box({0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(probe->visits, 1);

    // Update mode asks the probe again and also refreshes the node's stored box.
    root->computeBounds(result, boundsUpdate, true);
    EXPECT_EQ(result, probe->box);
    EXPECT_EQ(root->cachedBounds(), probe->box);
    EXPECT_EQ(probe->visits, 2);
}

// Geometry sits in the node's space; a child node's box moves by the child's
// transformation.
TEST_F(NodeTest, ChildNodeBoxIsTransformedGeometryIsNot) {
    ref<INode> root = node(), arm = node();
    ref<Probe> mesh(new Probe(box({0, 0, 0}, {1, 1, 1})));
    ref<Probe> hand(new Probe(box({0, 0, 0}, {1, 2, 3})));
    // The hand box (0..1, 0..2, 0..3), turned a quarter about Z, spans x -2..0 and y 0..1. Moved
    // by 10, it spans x 8..10. Joined with the mesh's unit cube, that gives (0,0,0)-(10,1,3).
    arm->setAttribute(names::translate, vec3d{10, 0, 0});
    arm->setAttribute(names::rotate, kZ90);
    adopt(*arm, hand.get());
    adopt(*root, mesh.get());
    adopt(*root, arm.get());

    box3d result;
    root->computeBounds(result, boundsUpdate, true);
    expectBox(result, box({0, 0, 0}, {10, 1, 3}));
    // The arm keeps its box in its own space, so the hand's box comes back untransformed.
    expectBox(arm->cachedBounds(), box({0, 0, 0}, {1, 2, 3}));
}

TEST_F(NodeTest, BoxesThatSpanNothingOrEverythingAreLeftOut) {
    constexpr double big = std::numeric_limits<double>::max();
    ref<INode> root = node();
    // A quarter turn about Z sends (x,y) to (-y,x), so this box spans x -5..-2 and y 1..4, which
    // is the expected result.
    const box3d kept = box({1, 2, 3}, {4, 5, 6});
    for (const box3d& b :
         {box3d::empty(), box({-big, 0, 0}, {1, 1, 1}), box({0, 0, 0}, {1, 1, big}), kept}) {
        // Each behind a node, so the empty box meets a transformation.
        ref<INode> holder = node();
        holder->setAttribute(names::rotate, kZ90);
        // A holder has no children but stores "bounds". With recursion off, the root reads this
        // stored box, moved by the holder's rotation.
        holder->setAttribute(names::bounds, b);
        adopt(*root, holder.get());
    }
    box3d result;
    root->computeBounds(result, boundsUpdate, false);
    // Only the kept box survives. The empty box and the two reaching the largest double are
    // dropped.
    expectBox(result, box({-5, 1, 3}, {-2, 4, 6}));
}

// Without recursion, and with boundsCached on a child that holds "bounds", the
// stored child box is used; boundsUpdate with recursion rebuilds it.
TEST_F(NodeTest, RecursionModes) {
    ref<INode> root = node(), child = node();
    ref<Probe> leaf(new Probe(box({0, 0, 0}, {1, 1, 1})));
    adopt(*child, leaf.get());
    adopt(*root, child.get());
    child->setAttribute(names::translate, vec3d{0, 0, 10});
    // A box the leaf could not produce. Moved up by 10 it spans z 9..10, while the leaf's moved
    // box spans z 10..11, so the result shows which source was used.
    const box3d stale = box({-1, -1, -1}, {0, 0, 0});
    struct {
        std::uint32_t mode;
        bool recurse;
        box3d expected;
        int visits;
    } const cases[] = {
        {boundsUpdate, false, box({-1, -1, 9}, {0, 0, 10}), 0},
        {boundsCached, true, box({-1, -1, 9}, {0, 0, 10}), 0},
        {boundsUpdate, true, box({0, 0, 10}, {1, 1, 11}), 1},
    };
    for (const auto& c : cases) {
        // Each case stores the stale box again and resets the count, so no case depends on what an
        // earlier one rebuilt.
        child->setAttribute(names::bounds, stale);
        leaf->visits = 0;
        box3d result;
        root->computeBounds(result, c.mode, c.recurse);
        expectBox(result, c.expected);
        EXPECT_EQ(leaf->visits, c.visits) << c.mode << " " << c.recurse;
    }
}

TEST_F(NodeTest, ChildListingAnAncestorIsLeftOut) {
    ref<INode> root = node(), child = node();
    ref<Probe> leaf(new Probe(box({0, 0, 0}, {1, 1, 1})));
    root->setAttribute(names::name, base::string("root"));
    child->setAttribute(names::name, base::string("child"));
    adopt(*root, child.get());
    adopt(*child, leaf.get());
    // child now lists root, its own parent, closing the loop root → child → root.
    adopt(*child, root.get());

    box3d result;
    root->computeBounds(result, boundsUpdate, true);
    // Only the leaf's box results, because root is not entered a second time.
    EXPECT_EQ(result, leaf->box);
    EXPECT_EQ(log.count("bounds |child| The child 'root' is also an ancestor and is left out!"),
              1u);
    // The cycle of strong references would outlive the test.
    child->removeAttribute(names::children);
}

} // namespace
