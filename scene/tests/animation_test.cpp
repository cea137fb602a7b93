// Keyframe channels and animation layers: evaluation over every value type,
// interpolation and extrapolation modes, bad curves, and a layer driving a
// node through its outputs.
#include "scene_fixture.h"
#include <scene_assimp/scene/scene_getter.h>

#include <scene_assimp/base/b_exception.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace scene;
using base::ref, base::IPlugin, base::PluginFactory, base::TimeCode;
using quatf = base::base_quat<float>;
using quatd = base::base_quat<double>;

// Ticks per second of TimeCode; secs() turns seconds into those ticks.
constexpr std::int64_t second = TimeCode::ticksPerSecond;
TimeCode secs(double s) {
    return TimeCode::fromSeconds(s);
}

// The components of a value: itself for the arithmetic types.
template <class T>
auto components(T& v) {
    // Arithmetic values are one component; vectors and quaternions are viewed as sizeof(T) /
    // sizeof(value_type) consecutive components, so a vec3f gives three floats.
    if constexpr (std::is_arithmetic_v<std::remove_const_t<T>>) {
        return std::span<T>(&v, 1);
    } else {
        using C = std::conditional_t<std::is_const_v<T>, const typename T::value_type,
                                     typename T::value_type>;
        return std::span(reinterpret_cast<C*>(&v), sizeof(T) / sizeof(C));
    }
}
// A value with every component x (int: truncated).
template <class T>
T splat(double x) {
    // For int the conversion truncates, so splat<int>(2.5) is 2.
    T v{};
    for (auto& c : components(v))
        c = std::remove_reference_t<decltype(c)>(x);
    return v;
}
template <class T>
bool allEqual(T v, double x) {
    const auto all = components(v);
    // Each component must lie within 1e-4 of x.
    return std::all_of(all.begin(), all.end(), [&](auto c) { return std::abs(c - x) < 1e-4; });
}

struct Channel : scene_tests::SceneTest {
    // Every test gets a fresh channel named "ch", the name its log lines carry between bars.
    ref<IKeyframeChannel> channel = make<IKeyframeChannel>("keyframeChannel", "ch");

    // Appends empty maps until the index exists: curve(2) on an empty list adds three.
    base::AttribMap& curve(std::uint32_t index = 0) {
        base::AttribArray* curves = channel->arrayAttribute(names::curves);
        while (curves->size() <= index)
            curves->appendMap();
        return *curves->item(index)->asMap();
    }
    // Keys at the given seconds; a fresh curve map each time.
    template <class T>
    base::AttribMap& keys(std::vector<double> times, std::vector<T> values) {
        // Dropping the whole list first means the keys always go into curve 0 of a new,
        // single-curve list.
        channel->removeAttribute(names::curves);
        base::AttribMap& c = curve();
        for (double t : times)
            c.appendAttributeItem(names::times, secs(t));
        for (const T& v : values)
            c.appendAttributeItem(names::values, v);
        return c;
    }
    template <class T>
    T at(double s) {
        return channel->computeValue<T>(0, secs(s));
    }
    std::size_t logged(const std::string& text) {
        // Channel lines are matched with their prefix, so only lines of this channel count.
        return log.count("keyframeChannel |ch| " + text);
    }
};

// The shared behaviour of the non-rotation types, with keys 0 → 10 over one
// second (2 → 20 for the offset case).
template <class T>
void linearCases(Channel& t) {
    SCOPED_TRACE(base::TypeTraits<T>::n_name.view());
    base::AttribMap& c = t.keys<T>({0, 1}, {splat<T>(0), splat<T>(10)});
    EXPECT_TRUE(allEqual(t.channel->computeValue<T>(0, TimeCode(second / 2)), 5));
    EXPECT_TRUE(allEqual(t.channel->computeValue<T>(0, TimeCode(40000)), 0)); // snap
    // An int cannot hold 2.5, so the check is waived for integral types.
    EXPECT_TRUE(allEqual(t.at<T>(0.25), 2.5) || std::is_integral_v<T>);
    EXPECT_TRUE(allEqual(t.at<T>(2), 10)); // constant after
    EXPECT_TRUE(allEqual(t.at<T>(-3), 0)); // constant before

    struct Row {
        std::uint8_t pre, post;
        double time, expected;
    };
    // Expected values with keys 0 → 10 over one second: mode 1 continues the end slope (2 s gives
    // 20, -1 s gives -10), mode 2 repeats the range (1.5 s reads 0.5 s, 5), mode 3 repeats and
    // adds 10 per period (3.25 s is 2.5 + 30), mode 4 mirrors (1.25 s reads 0.75 s, 7.5; 2.25 s
    // mirrors twice to 0.25 s, 2.5).
    const Row rows[] = {
        {0, 1, 2.0, 20},     {0, 2, 1.5, 5},     {0, 3, 1.5, 15},    {0, 3, 3.25, 32.5},
        {0, 4, 1.25, 7.5},   {0, 4, 2.25, 2.5},  {1, 0, -1.0, -10},  {2, 0, -0.25, 7.5},
        {3, 0, -0.75, -7.5}, {4, 0, -0.25, 2.5}, {4, 0, -1.25, 7.5},
    };
    for (const Row& r : rows) {
        c.setAttribute(names::preExtrapolation, r.pre);
        c.setAttribute(names::postExtrapolation, r.post);
        const T v = t.at<T>(r.time);
        // Integral types get truncated values: 32.5 becomes 32 and -7.5 becomes -7.
        EXPECT_TRUE(allEqual(v, std::trunc(r.expected)) || allEqual(v, r.expected))
            << int(r.pre) << "/" << int(r.post) << " at " << r.time << ": " << components(v)[0];
    }
    // One key answers its value whatever the time; step holds the first key.
    t.keys<T>({0.5}, {splat<T>(7)});
    EXPECT_TRUE(allEqual(t.at<T>(-100), 7));
    EXPECT_TRUE(allEqual(t.at<T>(100), 7));
    // Interpolation 0 is a step: the first key's value holds until the next key, so 0.99 s still
    // reads 0.
    t.keys<T>({0, 1}, {splat<T>(0), splat<T>(10)})
        .setAttribute(names::interpolation, std::uint8_t(0));
    EXPECT_TRUE(allEqual(t.at<T>(0.99), 0));
}

TEST_F(Channel, EveryValueTypeInterpolatesAndExtrapolates) {
    linearCases<int>(*this);
    linearCases<float>(*this);
    linearCases<double>(*this);
    linearCases<base::vec2f>(*this);
    linearCases<base::vec2d>(*this);
    linearCases<base::vec3f>(*this);
    linearCases<base::vec3d>(*this);
    linearCases<base::vec4f>(*this);
    linearCases<base::vec4d>(*this);
    EXPECT_TRUE(log.entries().empty());
}

// Rotation about z by 'degrees', written independently of the code under test.
template <class Q>
Q aboutZ(double degrees) {
    // h is half the angle in radians, degrees · π / 180 / 2, as a unit quaternion about z needs.
    const double h = degrees * M_PI / 360.0;
    return {typename Q::value_type(std::cos(h)), 0, 0, typename Q::value_type(std::sin(h))};
}

template <class Q>
void slerpCases(Channel& t) {
    SCOPED_TRACE(base::TypeTraits<Q>::n_name.view());
    auto near = [](const Q& q, const Q& r) {
        // q and −q are one rotation.
        const double d = std::abs(double(q.w * r.w + q.x * r.x + q.y * r.y + q.z * r.z));
        return std::abs(d - 1) < 1e-5;
    };
    t.keys<Q>({0, 1}, {aboutZ<Q>(0), aboutZ<Q>(120)});
    EXPECT_TRUE(near(t.at<Q>(0.5), aboutZ<Q>(60)));
    EXPECT_TRUE(near(t.at<Q>(0.25), aboutZ<Q>(30)));
    // The second key stored with the other sign: still the short way.
    Q flipped = aboutZ<Q>(120);
    flipped = {-flipped.w, -flipped.x, -flipped.y, -flipped.z};
    t.keys<Q>({0, 1}, {aboutZ<Q>(0), flipped});
    EXPECT_TRUE(near(t.at<Q>(0.5), aboutZ<Q>(60)));
    // Keys 350° and 10° apart meet at 0°, not at 180°.
    t.keys<Q>({0, 1}, {aboutZ<Q>(-10), aboutZ<Q>(10)});
    EXPECT_TRUE(near(t.at<Q>(0.5), aboutZ<Q>(0)));
    // Equal keys: no division by a zero sine.
    t.keys<Q>({0, 1}, {aboutZ<Q>(33), aboutZ<Q>(33)});
    const Q same = t.at<Q>(0.5);
    EXPECT_TRUE(near(same, aboutZ<Q>(33))) << same.w;
}

TEST_F(Channel, QuaternionsTakeTheShortArc) {
    slerpCases<quatf>(*this);
    slerpCases<quatd>(*this);
}

// Repeated linear interpolation between the four control points evaluates the cubic Bezier curve
// at u.
double deCasteljau(double p0, double p1, double p2, double p3, double u) {
    const double a = p0 + (p1 - p0) * u, b = p1 + (p2 - p1) * u, c = p2 + (p3 - p2) * u;
    const double d = a + (b - a) * u, e = b + (c - b) * u;
    return d + (e - d) * u;
}

TEST_F(Channel, BezierMatchesDeCasteljau) {
    // Two seconds from 1 to 5; outgoing slope 3/s, incoming slope -1/s.
    base::AttribMap& c = keys<double>({0, 2}, {1.0, 5.0});
    // Mode 3 is the Bezier interpolation; tangents hold two floats per key, incoming then
    // outgoing.
    c.setAttribute(names::interpolation, std::uint8_t(3));
    auto& tangents = c.vecAttribute<float>(names::tangents)->items();
    tangents = {0, 3, -1, 0};
    const double D = 2;
    for (double u : {0.1, 0.3, 0.5, 0.77, 0.95}) {
        // Without weights a handle sits a third of the way along the segment in time: p1 = 1 + 3 ·
        // 2 / 3 = 3 and p2 = 5 + 2 / 3, the incoming slope -1 raising it.
        const double expected = deCasteljau(1, 1 + 3 * D / 3, 5 + 1 * D / 3, 5, u);
        EXPECT_NEAR(at<double>(u * D), expected, 1e-9) << u;
    }
    // Weights place the handles; the time curve is solved for the parameter.
    auto& weights = c.vecAttribute<float>(names::weights)->items();
    // Weights, again incoming then outgoing per key, set how far each handle reaches: 0.1 and 0.6
    // of the segment, giving p1 = 1.6 and p2 = 6.2.
    weights = {0.5f, 0.1f, 0.6f, 0.5f};
    const double w0 = 0.1, w1 = 0.6;
    for (double u : {0.05, 0.3, 0.5, 0.8, 0.97}) {
        double lo = 0, hi = 1;
        // Bisection on the time curve with control points 0, 0.1, 0.4, 1 finds the parameter whose
        // time is u; 200 halvings go far past double precision.
        for (int i = 0; i < 200; ++i) {
            const double mid = (lo + hi) / 2;
            (deCasteljau(0, w0, 1 - w1, 1, mid) < u ? lo : hi) = mid;
        }
        const double expected = deCasteljau(1, 1 + 3 * w0 * D, 5 + 1 * w1 * D, 5, lo);
        EXPECT_NEAR(at<double>(u * D), expected, 1e-6) << u;
    }
    // Extreme weights bend the time curve back on itself: never NaN.
    for (auto w : std::vector<std::vector<float>>{{0, 0, 0, 0}, {1, 1, 1, 1}, {3, 3, 3, 3}}) {
        weights.assign(w.begin(), w.end());
        for (double u = 0.01; u < 1; u += 0.07)
            EXPECT_FALSE(std::isnan(at<double>(u * D))) << w[1] << " " << u;
    }
    // Linear extrapolation continues along the end tangents.
    c.setAttribute(names::postExtrapolation, std::uint8_t(1));
    c.setAttribute(names::preExtrapolation, std::uint8_t(1));
    // The end tangents are still zero here, so linear extrapolation stays flat at the end values.
    EXPECT_NEAR(at<double>(3), 5 + 0 * 1.0, 1e-9);
    EXPECT_NEAR(at<double>(-1), 1 - 0 * 1.0, 1e-9);
    tangents = {2, 3, -1, 4};
    // Key 1's outgoing tangent 4 gives 5 + 4 · 1 = 9 one second later; key 0's incoming tangent 2
    // gives 1 - 2 · 1 = -1 one second before.
    EXPECT_NEAR(at<double>(3), 9, 1e-6);
    EXPECT_NEAR(at<double>(-1), -1, 1e-6);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Channel, BadTangentsFallBackWithTheirLines) {
    base::AttribMap& c = keys<float>({0, 1}, {0.0f, 10.0f});
    c.setAttribute(names::interpolation, std::uint8_t(3));
    // Two floats for two keys, not four, sends the channel to linear interpolation and one log
    // line.
    c.vecAttribute<float>(names::tangents)->items() = {1, 1}; // one per key
    EXPECT_FLOAT_EQ(at<float>(0.5), 5);
    EXPECT_EQ(logged("Missing or wrong tangents provided for the Bezier curve! Falling back to "
                     "linear interpolation!"),
              1u);
    c.vecAttribute<float>(names::tangents)->items() = {0, 0, 0, 0};
    c.vecAttribute<float>(names::weights)->items() = {0.3f};
    // Flat handles on 0 → 10 make a curve symmetric about the midpoint, so 0.5 s still reads 5.
    EXPECT_FLOAT_EQ(at<float>(0.5), 5); // flat tangents, weights ignored
    EXPECT_EQ(logged("Invalid tangent weights provided for the Bezier curve! The curve will not "
                     "work properly!"),
              1u);
}

TEST_F(Channel, SmoothAndPerKeyModes) {
    // Evenly spaced keys on a line: both smooth variants stay on it.
    base::AttribMap& c = keys<double>({0, 1, 2, 3}, {0.0, 10.0, 20.0, 30.0});
    // Mode 2 is the smooth interpolation; on evenly spaced keys along a line it must stay on that
    // line.
    c.setAttribute(names::interpolation, std::uint8_t(2));
    EXPECT_NEAR(at<double>(1.5), 15, 1e-6);
    EXPECT_NEAR(at<double>(0.25), 2.5, 1e-6);
    c.setAttribute(names::tightness, 0.0f);
    EXPECT_NEAR(at<double>(1.5), 15, 1e-6);
    // Tightness is read only as a float, so a double under that name changes nothing.
    c.setAttribute(names::tightness, 0.5); // stored as double: ignored
    EXPECT_NEAR(at<double>(2.5), 25, 1e-6);
    // A curve through unevenly timed keys passes its keys and stays finite.
    base::AttribMap& u = keys<double>({0, 0.1, 2, 2.05, 4}, {0.0, 5.0, -3.0, 8.0, 1.0});
    u.setAttribute(names::interpolation, std::uint8_t(2));
    for (float tightness : {0.0f, 0.5f, 1.0f}) {
        u.setAttribute(names::tightness, tightness);
        EXPECT_NEAR(at<double>(2.0 + 1e-7), -3, 1e-3);
        for (double s = 0; s <= 4; s += 0.013)
            EXPECT_TRUE(std::isfinite(at<double>(s))) << s;
    }
    // Per-key modes: the key that ends a segment decides it.
    base::AttribMap& k = keys<float>({0, 1, 2}, {0.0f, 10.0f, 20.0f});
    // The key ending a segment picks its mode: 0 → 1 s ends at key 1 (step, so 0 at 0.5 s), 1 → 2
    // s ends at key 2 (linear, so 15 at 1.5 s).
    k.vecAttribute<std::uint8_t>(names::interpolation)->items() = {1, 0, 1};
    EXPECT_FLOAT_EQ(at<float>(0.5), 0);
    EXPECT_FLOAT_EQ(at<float>(1.5), 15);
    // With fewer modes than keys, a key without a mode is read as linear.
    k.vecAttribute<std::uint8_t>(names::interpolation)->items() = {1, 1}; // short: linear
    EXPECT_FLOAT_EQ(at<float>(1.5), 15);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Channel, ModesOutsideTheEnumerationThrow) {
    base::AttribMap& c = keys<float>({0, 1}, {0.0f, 10.0f});
    // 4 is outside the interpolation modes 0 to 3 and must throw rather than guess.
    c.setAttribute(names::interpolation, std::uint8_t(4));
    EXPECT_THROW(at<float>(0.5), base::switch_exception);
    keys<float>({0, 1}, {0.0f, 10.0f}).vecAttribute<std::uint8_t>(names::interpolation)->items() = {
        1, 9};
    try {
        at<float>(0.5);
        ADD_FAILURE();
    } catch (const base::switch_exception& e) {
        // The exception names the function that met the value.
        EXPECT_EQ(std::string(e.function().c_str()), "scene::IKeyframeChannel::computeValue");
    }
}

TEST_F(Channel, DataProblemsAnswerZeroWithTheirLines) {
    struct Row {
        const char* what;
        std::vector<double> times;
        int values; // key count; -1: values absent, -2: values of another type
        const char* line;
    };
    const Row rows[] = {
        {"values of another type", {0, 1}, -2, "Incompatible 'values' type!"},
        {"no values", {0, 1}, -1, "Empty 'values' attribute detected!"},
        {"empty values", {0, 1}, 0, "Empty 'values' attribute detected!"},
        {"no times", {}, 2, "Empty 'times' attribute detected!"},
        {"counts differ", {0, 1, 2}, 2, "Different number of 'keys' and 'values' detected!"},
        {"times backwards", {0, 2, 1}, 3, "The 'times' attribute is not in ascending order!"},
    };
    for (const Row& r : rows) {
        log.clear();
        channel->removeAttribute(names::curves);
        base::AttribMap& c = curve();
        for (double t : r.times)
            c.appendAttributeItem(names::times, secs(t));
        // A double value in a curve read as float is the type mismatch.
        if (r.values == -2)
            c.appendAttributeItem(names::values, 1.0);
        for (int i = 0; i < r.values; ++i)
            c.appendAttributeItem(names::values, float(i + 1));
        // Creating the float array without items gives values that exist but are empty.
        if (r.values == 0)
            c.vecAttribute<float>(names::values);
        EXPECT_EQ(at<float>(0.5), 0.0f) << r.what;
        EXPECT_EQ(at<float>(1.5), 0.0f) << r.what;
        // The order check is remembered: one line per curve, not per call.
        const std::size_t expected = std::string(r.what) == "times backwards" ? 1 : 2;
        EXPECT_EQ(logged(r.line), expected) << r.what;
    }
    log.clear();
    // Curve 7 does not exist: the answer is zero and nothing is logged.
    EXPECT_EQ(channel->computeValue<float>(7, secs(0)), 0.0f); // no such curve
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Channel, DegenerateTimesNeitherDivideByZeroNorOverflow) {
    // Keys sharing a time: the later key's value holds from then on.
    base::AttribMap& c = keys<double>({0, 1, 1, 2}, {0.0, 10.0, 20.0, 30.0});
    EXPECT_DOUBLE_EQ(at<double>(0.5), 5);
    EXPECT_DOUBLE_EQ(at<double>(1), 20);
    EXPECT_DOUBLE_EQ(at<double>(1.5), 25);
    c.setAttribute(names::interpolation, std::uint8_t(2));
    EXPECT_TRUE(std::isfinite(at<double>(0.9)));
    // A zero-length end segment has no slope to continue along.
    base::AttribMap& e = keys<double>({0, 1, 1}, {0.0, 10.0, 20.0});
    e.setAttribute(names::postExtrapolation, std::uint8_t(1));
    EXPECT_DOUBLE_EQ(at<double>(5), 20);

    // Times at both ends of the 64-bit tick range, to catch overflow when mapping them into the
    // key range.
    const TimeCode extremes[] = {TimeCode(std::numeric_limits<std::int64_t>::max()),
                                 TimeCode(std::numeric_limits<std::int64_t>::min()),
                                 TimeCode(std::numeric_limits<std::int64_t>::min() + 1)};
    // One distinct time: cycling modes hold the value.
    base::AttribMap& one = keys<double>({3, 3}, {4.0, 6.0});
    for (std::uint8_t mode : {2, 3, 4}) {
        one.setAttribute(names::preExtrapolation, mode);
        one.setAttribute(names::postExtrapolation, mode);
        EXPECT_DOUBLE_EQ(at<double>(10), 6);
        EXPECT_DOUBLE_EQ(at<double>(-10), 4);
        for (TimeCode t : extremes)
            EXPECT_TRUE(std::isfinite(channel->computeValue<double>(0, t)));
    }
    // Far outside a short range: one mapping step lands inside it.
    base::AttribMap& range = keys<double>({-1e-3, 7e-3}, {0.0, 8.0});
    for (std::uint8_t mode : {1, 2, 3, 4}) {
        range.setAttribute(names::preExtrapolation, mode);
        range.setAttribute(names::postExtrapolation, mode);
        for (TimeCode t : extremes) {
            const double v = channel->computeValue<double>(0, t);
            EXPECT_FALSE(std::isnan(v)) << int(mode);
            if (mode == 2 || mode == 4) {
                EXPECT_TRUE(v >= 0 && v <= 8) << int(mode) << " " << v;
            }
        }
    }
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(Channel, SetKeyKeepsTheCurveOrdered) {
    // Without a curve the key cannot be set; the call fails and logs.
    EXPECT_FALSE(channel->setKey(0, secs(1), 1.0f));
    EXPECT_EQ(logged("Trying to set a key without any curves!"), 1u);
    base::AttribMap& c = curve();
    EXPECT_TRUE(channel->setKey(0, secs(2), 20.0f));
    EXPECT_TRUE(channel->setKey(0, secs(0), 0.0f));
    // Setting a key at an existing time replaces its value, so the curve keeps three keys and 1.5
    // s reads halfway from 10 to 20.
    EXPECT_TRUE(channel->setKey(0, secs(1), 99.0f));
    EXPECT_TRUE(channel->setKey(0, secs(1), 10.0f)); // replaces
    EXPECT_EQ(c.findVecAttribute<TimeCode>(names::times)->size(), 3u);
    EXPECT_FLOAT_EQ(at<float>(1.5), 15);
    // A double into a float curve and a curve index 4 that does not exist both fail with the
    // components line, hence 2.
    EXPECT_FALSE(channel->setKey(0, secs(3), 1.0)); // the curve holds floats
    EXPECT_FALSE(channel->setKey(4, secs(3), 1.0f));
    EXPECT_EQ(logged("Wrong number of components in the curve!"), 2u);
}

// A layer whose one action plays a clip with a translation channel, linked
// into a node's "translate".
struct Layer : Channel {
    ref<IAnimLayer> layer;
    ref<IAnimClip> clip;
    ref<INode> node;
    base::AttribMap* action = nullptr;

    Layer() {
        // Curve 0 moves from (0, 0, 0) to (10, 20, 30) over one second.
        keys<base::vec3d>({0, 1}, {base::vec3d{0, 0, 0}, base::vec3d{10, 20, 30}});
        clip = make<IAnimClip>("animClip", "walk");
        clip->vecAttribute<ref<IPlugin>>(names::keyframeChannels)->items().push_back(channel);
        clip->setAttribute(names::endTime, TimeCode(second));
        layer = make<IAnimLayer>("animLayer", "L");
        action = layer->arrayAttribute(names::actions)->appendMap();
        action->setAttribute(names::animClip, ref<IPlugin>(clip));
        layer->arrayAttribute(names::outputs);
        node = make<INode>("node");
        base::AttribPath path;
        // The node's "translate" is linked to the layer's output 0, so reading it returns what the
        // layer computed.
        path.addPlugin(layer.get()).addMember(names::outputs).addItem(0);
        node->linkAttribute(names::translate)->setPath(path);
    }
    base::vec3d translate() { return scene::get(*node, names::translate, base::vec3d{-1, -1, -1}); }
    std::size_t layerLogged(const std::string& text) { return log.count("animLayer |L| " + text); }
};

TEST_F(Layer, NodeReadsTheChannelThroughTheLayer) {
    layer->setAttribute(names::time, secs(0.5));
    // At 0.5 s y is half of 20, at 0.25 s z is a quarter of 30.
    EXPECT_NEAR(translate().y, 10, 1e-9);
    layer->setAttribute(names::time, secs(0.25));
    EXPECT_NEAR(translate().z, 7.5, 1e-9);

    // playSpeed 50 and playAt 1 s: layer time 2 s plays the clip at 0.5 s.
    action->setAttribute(names::playSpeed, std::uint8_t(50));
    action->setAttribute(names::playAt, secs(1));
    // Changing the action in place must be announced, or the layer keeps what it found before.
    layer->findAttributeMutable(names::actions, base::AttribMap::mutableNotify);
    layer->setAttribute(names::time, secs(2));
    EXPECT_NEAR(translate().x, 5, 1e-9);

    // A channel added to the clip (announced) becomes output 1.
    auto second = make<IKeyframeChannel>("keyframeChannel");
    second->arrayAttribute(names::curves)->appendMap()->appendAttributeItem(names::values, 3.5f);
    clip->vecAttribute<ref<IPlugin>>(names::keyframeChannels)->items().push_back(second);
    clip->findAttributeMutable(names::keyframeChannels, base::AttribMap::mutableNotify);
    layer->evaluate();
    const auto* outputs = layer->findArray(names::outputs);
    // The second channel becomes output 1 and plays its single value, 3.5, at any time.
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(outputs->item(1)->data()), 3.5f);
    EXPECT_TRUE(log.entries().empty());
}

// Channels and layers keep what they found about a curve between
// evaluations; every kind of change to the curve list, a curve map, its
// arrays or the clip's channels must be seen by the next evaluation (and,
// under the sanitizers, never read freed storage). Each edit changes curve 0
// (keys 0 → 10 over one second; curve 1 holds 5) or the clip once the layer
// plays the curve from its table.
struct LayerEdits : Layer {
    using Map = base::AttribMap;
    const TimeCode late = secs(2);
    // A map that baseGiven installs as curve 0's base, so attributes missing in the curve are read
    // from it.
    Map inherited{channel->attribFactory()};

    // A detached curve map with vec3f keys; the curve list it is appended to takes it over.
    Map* map(std::vector<double> times, std::vector<float> values) {
        auto* m = new Map(channel->attribFactory());
        for (double t : times)
            m->appendAttributeItem(names::times, secs(t));
        for (float v : values)
            m->appendAttributeItem(names::values, base::vec3f{v, v, v});
        return m;
    }
    static base::ArrayOf<TimeCode>& times(Map& c) {
        return c.vecAttribute<TimeCode>(names::times)->items();
    }
    base::AttribArray* curves() { return channel->arrayAttribute(names::curves); }
    // The clip's channels, announced.
    void playing(std::vector<ref<IKeyframeChannel>> channels) {
        clip->vecAttribute<ref<IPlugin>>(names::keyframeChannels)
            ->items()
            .assign(channels.begin(), channels.end());
        clip->findAttributeMutable(names::keyframeChannels, base::AttribMap::mutableNotify);
    }
    ref<IKeyframeChannel> other() {
        auto made = make<IKeyframeChannel>("keyframeChannel");
        made->arrayAttribute(names::curves)->append(map({0, 1}, {100, 200}));
        return made;
    }
    // A new array in place of the old one.
    template <class T>
    static void replace(Map& c, base::name_id name, base::ArrayOf<T> items) {
        c.removeAttribute(name);
        c.attribute(name, new base::TypedVectorAttribute<T>(std::move(items)));
    }
    // The layer's output 0 at 's' (x of a vector; NaN for other types).
    double played(double s) {
        // Sets the layer time and evaluates, so each call plays the current state of the curves.
        layer->setAttribute(names::time, secs(s));
        layer->evaluate();
        const base::Attribute* out = layer->findArray(names::outputs)->item(0);
        if (out->typeName() == base::TypeTraits<double>::n_name)
            return *static_cast<const double*>(out->data());
        return out->typeName() == base::TypeTraits<base::vec3f>::n_name
                   ? double(static_cast<const base::vec3f*>(out->data())->x)
                   : std::nan("");
    }

    // Times 0 and 2 s spread the 0 → 10 keys over two seconds: 0.5 s reads 2.5.
    void timesReplaced(Map& c) { replace<TimeCode>(c, names::times, {secs(0), late}); }
    void timesMoved(Map& c) { times(c) = base::ArrayOf<TimeCode>{secs(0), secs(4)}; }
    // Times 2 s and 1 s run backwards, so the curve answers 0.
    void timesReordered(Map& c) { times(c)[0] = late; }
    void timesReorderedBySetData(Map& c) { c.findEntry(names::times)->setData(&late, 0); }
    void timesReorderedByCopy(Map& c) {
        const base::TypedVectorAttribute<TimeCode> backwards({late, secs(1)});
        c.findEntry(names::times)->copyFrom(backwards, base::Attribute::copyValues);
    }
    // One value for two times leaves the counts unequal: 0.
    void valueRemoved(Map& c) { c.findEntry(names::values)->removeItem(1); }
    void valuesReplaced(Map& c) {
        replace<base::vec3f>(c, names::values, {{0, 0, 0}, {20, 20, 20}});
    }
    void valuesOfAnotherType(Map& c) { replace<double>(c, names::values, {1, 2}); }
    // A third key, 30 at 2 s, puts 1.5 s halfway from 10 to 30: 20.
    void keyAppended(Map&) { channel->setKey(0, late, base::vec3f{30, 30, 30}); }
    void keysRemovedBehindTheSegment(Map& c) {
        keyAppended(c);
        EXPECT_TRUE(allEqual(at<base::vec3f>(1.5), 20));
        EXPECT_NEAR(played(1.5), 20, 1e-4);
        // Back to two keys after 1.5 s was read inside the removed segment: it now reads the held
        // last value, 10.
        times(c).pop_back();
        c.vecAttribute<base::vec3f>(names::values)->items().pop_back();
    }
    void entryAddedThenChanged(Map& c) {
        c.setAttribute(names::postExtrapolation, std::uint8_t(0));
        EXPECT_TRUE(allEqual(at<base::vec3f>(2), 10));
        EXPECT_NEAR(played(2), 10, 1e-4);
        // Post mode 1 continues the slope of 10 per second: 2 s reads 20.
        c.setAttribute(names::postExtrapolation, std::uint8_t(1));
    }
    void entrySwapped(Map& c) {
        c.removeAttribute(names::name);
        // The name entry gives way to a step interpolation: 0.5 s reads 0.
        c.setAttribute(names::interpolation, std::uint8_t(0));
    }
    void baseGiven(Map& c) {
        inherited.setAttribute(names::postExtrapolation, std::uint8_t(1));
        // The base's post mode 1 takes effect through the curve: 3 s reads 30.
        c.setBase(&inherited);
    }
    void listReplaced(Map&) {
        channel->removeAttribute(names::curves);
        curves()->append(map({0, 1}, {100, 200}));
    }
    // Keys -10 → -20 read -15 at 0.5 s; insertion of 1 → 3 reads 2; removal lets the constant 5
    // curve move up.
    void curveReplaced(Map&) { curves()->setItem(0, map({0, 1}, {-10, -20})); }
    void curveInserted(Map&) { curves()->insertItem(0, map({0, 1}, {1, 3})); }
    void curveDestroyed(Map&) { curves()->removeItem(0); }
    void curvesCleared(Map&) { curves()->clear(); }
    void channelInserted(Map&) { playing({other(), channel}); }
    void channelRelinked(Map&) {
        playing({other()});
        EXPECT_NEAR(played(0.5), 150, 1e-4);
        // The other channel was made here and dropped by the clip, so the layer alone still refers
        // to it.
        playing({channel}); // only the layer holds the other now
    }
    void channelRemovedThenChanged(Map& c) {
        playing({});
        curveReplaced(c);
    }
};

// 'expected' is the channel's own answer at 'time', 'played' the layer's
// output (NaN: the same).
TEST_F(LayerEdits, EvaluationFollowsEveryChangeToTheCurves) {
    const double same = std::nan("");
    struct Row {
        const char* what;
        void (LayerEdits::*edit)(Map&);
        double time, expected, played;
    };
    const Row rows[] = {
        {"times replaced", &LayerEdits::timesReplaced, 0.5, 2.5, same},
        {"times storage moved", &LayerEdits::timesMoved, 1, 2.5, same},
        // In place: the order is checked again (backwards: zero, not the last key).
        {"times reordered in place", &LayerEdits::timesReordered, 3, 0, same},
        {"times reordered through setData", &LayerEdits::timesReorderedBySetData, 3, 0, same},
        {"times reordered through copyFrom", &LayerEdits::timesReorderedByCopy, 3, 0, same},
        {"value removed", &LayerEdits::valueRemoved, 0.5, 0, same}, // one value: itself
        {"values replaced", &LayerEdits::valuesReplaced, 0.5, 10, same},
        // The layer plays them as they are.
        {"values of another type", &LayerEdits::valuesOfAnotherType, 0.5, 0, 1.5},
        {"key appended", &LayerEdits::keyAppended, 1.5, 20, same},
        {"keys removed behind the segment found", &LayerEdits::keysRemovedBehindTheSegment, 1.5, 10,
         same},
        {"entry added, then changed in place", &LayerEdits::entryAddedThenChanged, 2, 20, same},
        {"unrelated entry swapped for an interpolation", &LayerEdits::entrySwapped, 0.5, 0, same},
        {"curve given a base", &LayerEdits::baseGiven, 3, 30, same},
        {"curve list replaced", &LayerEdits::listReplaced, 0.5, 150, same},
        {"curve replaced in its slot", &LayerEdits::curveReplaced, 0.5, -15, same},
        {"curve inserted before", &LayerEdits::curveInserted, 0.5, 2, same},
        {"curve destroyed, the next moves up", &LayerEdits::curveDestroyed, 0.25, 5, same},
        // The output keeps its last value.
        {"every curve destroyed", &LayerEdits::curvesCleared, 0.5, 0, 5},
        {"channel inserted before in the clip", &LayerEdits::channelInserted, 0.5, 5, 150},
        {"channel relinked, the one it replaced destroyed under the layer",
         &LayerEdits::channelRelinked, 0.5, 5, same},
        {"channel removed from the clip, then its curve changed",
         &LayerEdits::channelRemovedThenChanged, 0.5, -15, 5},
    };
    // Each row starts from the channel alone in the clip, curve 0 from 0 to 10 and curve 1
    // constant at 5; the layer plays twice so the second pass comes from its table.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        playing({channel});
        Map& c = keys<base::vec3f>({0, 1}, {{0, 0, 0}, {10, 10, 10}});
        c.setAttribute(names::name, base::string("curve"));
        curves()->append(map({0, 1}, {5, 5})); // curve 1 is remembered apart
        EXPECT_TRUE(allEqual(at<base::vec3f>(0.5), 5));
        EXPECT_TRUE(allEqual(channel->computeValue<base::vec3f>(1, secs(0.5)), 5));
        for (int pass = 0; pass < 2; ++pass) // the second plays from the table
            EXPECT_NEAR(played(0.5), 5, 1e-4);
        (this->*r.edit)(c);
        // NaN in played means the layer must agree with the channel.
        const double layerValue = std::isnan(r.played) ? r.expected : r.played;
        for (const char* pass : {"", " (again)"}) {
            EXPECT_TRUE(allEqual(at<base::vec3f>(r.time), r.expected)) << pass;
            EXPECT_NEAR(played(r.time), layerValue, 1e-4) << pass;
        }
        // Only the type mismatch logs, once for each of the two channel reads after the edit.
        EXPECT_EQ(logged("Incompatible 'values' type!"),
                  r.edit == &LayerEdits::valuesOfAnotherType ? 2u : 0u);
    }
}

TEST_F(Layer, BrokenClipsAreSkippedWithTheirLines) {
    auto empty = make<IKeyframeChannel>("keyframeChannel"); // no curves
    auto noValues = make<IKeyframeChannel>("keyframeChannel", "nv");
    noValues->arrayAttribute(names::curves)->appendMap();
    auto odd = make<IKeyframeChannel>("keyframeChannel", "odd");
    odd->arrayAttribute(names::curves)
        ->appendMap()
        ->appendAttributeItem(names::values, std::uint8_t(1));
    auto& list = clip->vecAttribute<ref<IPlugin>>(names::keyframeChannels)->items();
    // An empty slot at index 1, a channel without curves at 2, one whose curve has no values, and
    // one whose values are bytes.
    list.push_back(ref<IPlugin>());
    list.push_back(empty);
    list.push_back(noValues);
    list.push_back(odd);
    // A start at 2 s after the 1 s end gives the clip a negative duration.
    clip->setAttribute(names::startTime, secs(2));
    layer->findAttributeMutable(names::actions, base::AttribMap::mutableNotify);
    layer->setAttribute(names::time, secs(1));
    EXPECT_NEAR(translate().z, 30, 1e-9); // the good channel still plays
    EXPECT_EQ(layerLogged("Negative animation clip duration!"), 1u);
    EXPECT_EQ(layerLogged("Animation clip 'walk' has no channel at index 1! Skipping calculation."),
              1u);
    EXPECT_EQ(layerLogged("Animation clip 'walk' has no keyframe assigned for channel at index 2! "
                          "Skipping calculation."),
              1u);
    EXPECT_EQ(layerLogged("Keyframe 'nv' has no valid data! Skipping calculation."), 1u);
    EXPECT_EQ(layerLogged("Keyframe 'odd' has unknown type! Skipping calculation."), 1u);

    // Without a time the layer cannot play and logs that.
    layer->removeAttribute(names::time);
    layer->evaluate();
    EXPECT_EQ(layerLogged("is missing time attribute!"), 1u);
}

} // namespace
