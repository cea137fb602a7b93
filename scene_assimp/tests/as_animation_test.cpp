// Animation import: clips, channels, layers and rest clips from assimp's node
// animations, the nodes they drive, bad keys and playback.
#include "as_test_fixture.h"

#include <assimp/anim.h>

#include <limits>
#include <string>
#include <vector>

namespace as {

namespace animtest {

namespace names = scene::names;
using base::ref, base::IPlugin, base::TimeCode;
using fixture::items;
using fixture::objectsOf;

// Expected times are written in these ticks: 3 * second is the 3 s end of the scene below.
constexpr std::int64_t second = TimeCode::ticksPerSecond;

// A key for channel(): x, y and z make a position or scale vector, and w only matters for
// rotations. Because w defaults to 0, a key can be written as {time, x, y, z}.
struct Key {
    double time;
    float x, y, z, w = 0;
};

// Builds a node channel on the heap for the node named 'node'. Each empty key list leaves a null
// array and a count of 0, the shape an unanimated component has in assimp.
aiNodeAnim* channel(const char* node, std::vector<Key> positions, std::vector<Key> rotations = {},
                    std::vector<Key> scalings = {}) {
    auto* c = new aiNodeAnim;
    c->mNodeName = aiString(node);
    // Fills one vector-key array and its count. Position and scale keys share this code; rotations
    // use the quaternion type and need separate handling.
    auto vectors = [](const std::vector<Key>& keys, aiVectorKey*& out, unsigned& count) {
        count = unsigned(keys.size());
        out = keys.empty() ? nullptr : new aiVectorKey[keys.size()];
        for (std::size_t k = 0; k < keys.size(); ++k)
            out[k] = aiVectorKey(keys[k].time, aiVector3D(keys[k].x, keys[k].y, keys[k].z));
    };
    vectors(positions, c->mPositionKeys, c->mNumPositionKeys);
    vectors(scalings, c->mScalingKeys, c->mNumScalingKeys);
    // aiQuaternion takes w first, so Key's w is moved to the front. A rotation key that leaves w
    // out gets w = 0.
    c->mNumRotationKeys = unsigned(rotations.size());
    c->mRotationKeys = rotations.empty() ? nullptr : new aiQuatKey[rotations.size()];
    for (std::size_t k = 0; k < rotations.size(); ++k)
        c->mRotationKeys[k] =
            aiQuatKey(rotations[k].time,
                      aiQuaternion(rotations[k].w, rotations[k].x, rotations[k].y, rotations[k].z));
    return c;
}

// The channel pointers, including any null ones, are copied as given into a new array owned by the
// animation. A tick rate of 0 means the file gave none; BadChannelsAndKeys relies on that.
aiAnimation* animation(const char* name, double ticksPerSecond, std::vector<aiNodeAnim*> channels) {
    auto* a = new aiAnimation;
    a->mName = aiString(name);
    a->mTicksPerSecond = ticksPerSecond;
    a->mNumChannels = unsigned(channels.size());
    a->mChannels = new aiNodeAnim*[channels.size()];
    std::copy(channels.begin(), channels.end(), a->mChannels);
    return a;
}

// Each test fills 'source', converts it through 'factory', and queries the objects the conversion
// created by type and name.
struct AnimationTest : fixture::ConverterTest {
    // Root "root" with children "Arm" (translated 1, 2, 3) and one without a name.
    AnimationTest() {
        // Arm has unit scale, no rotation and translation (1, 2, 3). That translation is the rest
        // value the "_off" clips must keep.
        auto* arm = new aiNode("Arm");
        arm->mTransformation =
            aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(), aiVector3D(1, 2, 3));
        source = new aiScene;
        source->mRootNode = fixture::withChildren("root", {arm, new aiNode("")});
    }

    // Installs the animations and converts at once, so everything must be built before this call.
    void animate(std::vector<aiAnimation*> list) {
        source->mNumAnimations = unsigned(list.size());
        source->mAnimations = new aiAnimation*[list.size()];
        std::copy(list.begin(), list.end(), source->mAnimations);
        convert();
    }
    // Builds a fresh ImportState on each call. ClipsLayersChannelsAndRestValues calls this a
    // second time to check that a repeated import makes a scene of its own.
    void convert() {
        ImportState state(*factory, *source);
        convertScene(state);
    }

    ref<IPlugin> named(const char* type, const char* name) {
        return fixture::named(*factory, base::name_id(type), name);
    }
    // The curve of a channel by name.
    const base::AttribMap* curve(const char* channelName) {
        ref<IPlugin> c = named("keyframeChannel", channelName);
        if (!c)
            return nullptr;
        const base::AttribArray* curves = c->findArray(names::curves);
        return curves && curves->size() == 1 ? curves->item(0)->asMap() : nullptr;
    }
    // Ticks of the curve's times. The result is empty when there is no such curve, and also for a
    // constant curve, which has no times.
    std::vector<std::int64_t> times(const char* channelName) {
        std::vector<std::int64_t> out;
        if (const base::AttribMap* c = curve(channelName))
            for (TimeCode t : items<TimeCode>(*c, names::times))
                out.push_back(t.ticks());
        return out;
    }
    // Null when nothing of that name exists or the object is not a node, because dynamic_cast of a
    // null pointer stays null.
    ref<scene::INode> node(const char* name) {
        ref<IPlugin> n = named("node", name);
        return ref<scene::INode>(dynamic_cast<scene::INode*>(n.get()));
    }
    // Sets the time on the first scene, which the layer links then evaluate.
    void setSceneTime(double seconds) {
        objectsOf(*factory, names::scene)[0]->setAttribute(names::time,
                                                           TimeCode::fromSeconds(seconds));
    }
};

TEST_F(AnimationTest, ClipsLayersChannelsAndRestValues) {
    // Animation 1 has translate keys at ticks 0 and 48 and an unchanging scale. Animation 2 has
    // translate keys at ticks 24 and 72, values 5 and 7. At 24 ticks per second these are 0 and 2
    // s, and 1 and 3 s.
    animate({animation("", 24,
                       {channel("Arm", {{0, 0, 0, 0}, {48, 24, 48, 72}}, {},
                                {{0, 1, 1, 1}, {48, 1, 1, 1}})}),
             animation("", 24, {channel("Arm", {{24, 5, 5, 5}, {72, 7, 7, 7}})})});

    // Unnamed animations count from 1; the tick rate converts key 48 to 2 s.
    ref<IPlugin> clip = named("animClip", "animClip1");
    ASSERT_TRUE(clip);
    EXPECT_TRUE(named("animLayer", "animLayer1"));
    EXPECT_TRUE(named("animLayer", "animLayer2"));
    // 92372316000 is 2 * second: key 48 at 24 ticks per second.
    EXPECT_EQ(times("Arm_Translate"), (std::vector<std::int64_t>{0, 92372316000}));
    EXPECT_EQ(scene::get(*clip, names::endTime, TimeCode()).ticks(), 92372316000);
    // A constant scale is one value without times.
    ASSERT_TRUE(curve("Arm_Scale"));
    EXPECT_EQ(items<base::vec3f>(*curve("Arm_Scale"), names::values),
              (std::vector<base::vec3f>{{1, 1, 1}}));
    EXPECT_FALSE(curve("Arm_Scale")->findEntry(names::times));
    // The translation values are doubles, and the rest clip keeps the old value.
    EXPECT_EQ(items<base::vec3d>(*curve("Arm_Translate"), names::values).size(), 2u);
    // The rest clip of the first animation holds Arm's translation as it was before import.
    ASSERT_TRUE(curve("Arm_translate_off"));
    EXPECT_EQ(items<base::vec3d>(*curve("Arm_translate_off"), names::values),
              (std::vector<base::vec3d>{{1, 2, 3}}));
    EXPECT_TRUE(named("animClip", "animClip1_off"));
    // The second animation's rest value is the value before any animation.
    ASSERT_TRUE(named("animClip", "animClip2_off"));
    // The second animation's rest clip also holds (1, 2, 3), not the end value of the first
    // animation.
    const auto rest2 =
        items<ref<IPlugin>>(*named("animClip", "animClip2_off"), names::keyframeChannels);
    ASSERT_EQ(rest2.size(), 1u);
    EXPECT_EQ(
        items<base::vec3d>(*rest2[0]->findArray(names::curves)->item(0)->asMap(), names::values),
        (std::vector<base::vec3d>{{1, 2, 3}}));

    // Scene range and layers; the last layer drives "translate", the first "scale".
    ref<IPlugin> sceneObject = objectsOf(*factory, names::scene)[0];
    // The scene spans the union of both clips: 0 to 2 s and 1 to 3 s give 0 to 3 s.
    EXPECT_EQ(scene::get(*sceneObject, names::startTime, TimeCode(-1)).ticks(), 0);
    EXPECT_EQ(scene::get(*sceneObject, names::endTime, TimeCode(-1)).ticks(), 3 * second);
    EXPECT_EQ(items<ref<IPlugin>>(*sceneObject, names::animLayers).size(), 2u);
    ref<scene::INode> arm = node("Arm");
    // Both layers drive translate, and the link points at the later layer, so it wins.
    const auto* link = arm->findEntry(names::translate)->asLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path().root(), named("animLayer", "animLayer2").get());
    ASSERT_TRUE(arm->findEntry(names::rotate));
    EXPECT_FALSE(arm->findEntry(names::rotate)->asLink()); // not animated: kept

    // Playing: layer 2 at 1.5 s is halfway between its keys at 1 s and 3 s.
    setSceneTime(2);
    base::vec3d t = scene::get(*arm, names::translate, base::vec3d{});
    // Scene time 2 s lies midway between layer 2's keys at 1 s (5) and 3 s (7): (5 + 7) / 2 = 6.
    EXPECT_NEAR(t.x, 6, 1e-9);
    setSceneTime(0);
    // Time 0 is before layer 2's first key at 1 s, so that key's value 5 holds.
    EXPECT_NEAR(scene::get(*arm, names::translate, base::vec3d{}).x, 5, 1e-9); // constant before
    // The later layer overriding translate must not produce a warning about losing the value.
    EXPECT_EQ(captured.count("assimp import animClip1| Losing the value of Arm.translate"), 0u);

    // A second import makes a scene of its own and leaves the first one's layers.
    const auto layers = items<ref<IPlugin>>(*sceneObject, names::animLayers);
    convert();
    ASSERT_EQ(objectsOf(*factory, names::scene).size(), 2u);
    // The first scene's layer list is compared before and after, so the second import must not add
    // layers to it.
    EXPECT_EQ(items<ref<IPlugin>>(*sceneObject, names::animLayers), layers);
    ref<IPlugin> secondScene = objectsOf(*factory, names::scene)[1];
    EXPECT_EQ(items<ref<IPlugin>>(*secondScene, names::animLayers).size(), 2u);
    EXPECT_EQ(scene::get(*secondScene, names::endTime, TimeCode()).ticks(), 3 * second);
}

TEST_F(AnimationTest, BadChannelsAndKeys) {
    // NaN and infinity serve as key times the import must drop.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // "walk" has: a channel whose node is missing, a channel for the unnamed node with unsorted
    // and invalid times, an Arm channel with no keys, and a null channel. Only the unnamed node's
    // channel gives a keyframe channel.
    aiAnimation* first = animation(
        "walk", 0,
        {channel("Nowhere", {{0, 1, 1, 1}, {5, 2, 2, 2}}),
         // Unsorted and invalid times; the unnamed node is found by its source name.
         channel("", {{50, 3, 0, 0}, {nan, 9, 9, 9}, {0, 1, 0, 0}, {25, 2, 0, 0}, {inf, 8, 8, 8}}),
         channel("Arm", {}, {}, {}), nullptr});
    // A mesh channel, which only leads to the warning checked below.
    first->mNumMeshChannels = 1;
    first->mMeshChannels = new aiMeshAnim* [1] { new aiMeshAnim };
    // The only channel of "lost" names a missing node, so that clip ends up without channels.
    aiAnimation* lost = animation("lost", 10, {channel("Nowhere", {{0, 1, 1, 1}, {5, 2, 2, 2}})});
    // Key k sits at time k with x = k. At 1000 ticks per second, 12.3456 s is tick 12345.6, so x
    // interpolates to 12345.6.
    std::vector<Key> many(100000);
    for (std::size_t k = 0; k < many.size(); ++k)
        many[k] = {double(k), float(k), 0, 0};
    aiAnimation* big = animation("big", 1000, {channel("Arm", many)});
    animate({first, lost, big});

    EXPECT_EQ(captured.count("assimp import Nowhere| Unable to find node used by animation walk!"),
              1u);
    EXPECT_EQ(captured.count("assimp import Nowhere| Unable to find node used by animation lost!"),
              1u);
    EXPECT_EQ(captured.count("assimp import walk| No tick rate given; using 25 ticks per second."),
              1u);
    EXPECT_EQ(
        captured.count("assimp import walk| Mesh and morph animation channels are not imported."),
        1u);
    // The channel's node name is empty, so the message ends in "of !".
    EXPECT_EQ(
        captured.count("assimp import walk| Dropping keys with invalid times from the channel of "
                       "!"),
        1u);
    // Sorted, at 25 ticks per second: 0, 1 s and 2 s.
    EXPECT_EQ(times("_Translate"), (std::vector<std::int64_t>{0, second, 2 * second}));
    // Sorting and dropping leaves ticks 0, 25 and 50, which are 0, 1 and 2 s at the default 25 per
    // second. Of the four channels, only this one is kept.
    EXPECT_EQ(items<ref<IPlugin>>(*named("animClip", "walk"), names::keyframeChannels).size(), 1u);
    // A clip none of whose channels found its node spans 0..0.
    ref<IPlugin> lostClip = named("animClip", "lost");
    EXPECT_EQ(scene::get(*lostClip, names::startTime, TimeCode(-1)).ticks(), 0);
    EXPECT_EQ(scene::get(*lostClip, names::endTime, TimeCode(-1)).ticks(), 0);
    // 100,000 keys convert and play.
    EXPECT_EQ(times("Arm_Translate").size(), 100000u);
    setSceneTime(12.3456);
    EXPECT_NEAR(scene::get(*node("Arm"), names::translate, base::vec3d{}).x, 12345.6, 1e-3);
}

} // namespace animtest
} // namespace as
