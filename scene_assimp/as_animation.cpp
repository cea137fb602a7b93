// Animations: each source animation becomes a clip of keyframe channels, a
// layer whose one action plays it, and a rest clip ("_off") holding the values
// the animated node attributes had; those attributes become links to the
// layer's outputs, so playing the layer moves the nodes.
#include "as_convert.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/anim.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace as {

namespace names = scene::names;
using base::TimeCode;

namespace {

// Passed to every create(); each caller tests the result for null and skips what it would have
// built instead of failing the import.
constexpr std::uint32_t createFlags =
    base::PluginFactory::createNullIfUnknown | base::PluginFactory::createReportUnknown;

// assimp's own reading of an unspecified rate.
constexpr double defaultTicksPerSecond = 25.0;

// aiString carries its length, so the view uses it rather than scanning for a terminator; the view
// lives only as long as the aiString.
std::string_view view(const aiString& s) {
    return {s.data, s.length};
}

// Source ticks to scene time, truncated toward zero. Out of range saturates
// toward its own side, so converted times keep the order of the source ones.
TimeCode sceneTime(double ticks, double ticksPerSecond) {
    // Example: 50 ticks at 25 ticks per second is 2 seconds, then scaled by
    // TimeCode::ticksPerSecond.
    const double t = ticks / ticksPerSecond * double(TimeCode::ticksPerSecond);
    // 2^63 is the first double beyond the int64 range, and casting it or anything larger is
    // undefined, so these clamp to the maximum.
    if (t >= 9223372036854775808.0)
        return TimeCode(std::numeric_limits<std::int64_t>::max());
    // Written as !(t > ...) so NaN also lands here and maps to the minimum; -2^63 itself gives the
    // same value either way.
    if (!(t > -9223372036854775808.0))
        return TimeCode(std::numeric_limits<std::int64_t>::min());
    // The cast truncates toward zero, so -1.7 becomes -1.
    return TimeCode(std::int64_t(t));
}

// A null from the factory and an object that is not a T both give an empty ref.
template <class T>
base::ref<T> create(base::PluginFactory& factory, base::name_id type) {
    base::ref<base::IPlugin> made = factory.create(type, createFlags);
    return base::ref<T>(dynamic_cast<T*>(made.get()));
}

// The value a channel stores for a key, and whether two keys differ (every
// component compared as a float; NaN differs from everything).
base::vec3d valueOf(const aiVectorKey& k, base::vec3d*) {
    // The unused pointer parameter only picks the overload for the wanted value type; callers pass
    // a null Value*.
    return {double(k.mValue.x), double(k.mValue.y), double(k.mValue.z)};
}
base::vec3f valueOf(const aiVectorKey& k, base::vec3f*) {
    return {float(k.mValue.x), float(k.mValue.y), float(k.mValue.z)};
}
base::quatf valueOf(const aiQuatKey& k, base::quatf*) {
    // Components go to quatf with w first.
    return {float(k.mValue.w), float(k.mValue.x), float(k.mValue.y), float(k.mValue.z)};
}
// Components are compared after a cast to float, even for the vec3d position channel, so keys
// differing only beyond float precision count as equal when convertKeys tests for a constant
// channel.
bool sameValue(const aiVectorKey& a, const aiVectorKey& b) {
    return float(a.mValue.x) == float(b.mValue.x) && float(a.mValue.y) == float(b.mValue.y) &&
           float(a.mValue.z) == float(b.mValue.z);
}
bool sameValue(const aiQuatKey& a, const aiQuatKey& b) {
    return float(a.mValue.w) == float(b.mValue.w) && float(a.mValue.x) == float(b.mValue.x) &&
           float(a.mValue.y) == float(b.mValue.y) && float(a.mValue.z) == float(b.mValue.z);
}

// Puts 'rest' as the single value of 'curve' when it holds a T.
template <class T>
bool storeRest(base::AttribMap& curve, const base::Attribute& rest) {
    // Matches by type name; false lets the caller's || chain try the next type.
    if (rest.typeName() != base::TypeTraits<T>::n_name)
        return false;
    // The rest value becomes the curve's only entry, with no times, the same form convertKeys
    // writes for a constant channel.
    curve.vecAttribute<T>(names::values)->items().push_back(*static_cast<const T*>(rest.data()));
    return true;
}

// One created channel: what it drives.
struct Output {
    // Its index in m_outputs is the item of the layer's outputs array that the node attribute is
    // linked to.
    base::ref<scene::INode> node;
    base::name_id attribute;
};

// The value a node attribute had before the first animation of this import
// linked it; later animations of the same attribute reuse it.
struct RestValue {
    // Used only as an identity key in restValue.
    scene::INode* node;
    base::name_id attribute;
    base::Attribute* value; // owned clone, or null when it was of another type
};

// One instance serves one import. m_rest, m_layers and the scene time range carry across
// animations; the other members describe the running animation and are reset by convert and
// convertChannels.
class AnimationImport {
public:
    // The source scene and the node map are held by reference and must outlive the object.
    AnimationImport(base::PluginFactory& factory, const aiScene& source,
                    const base::map<base::string, base::ref<scene::INode>>& nodes)
        : m_factory(factory), m_source(source), m_nodes(nodes) {}
    // Frees the clones restValue made; null entries are deleted harmlessly.
    ~AnimationImport() {
        for (RestValue& rest : m_rest)
            delete rest.value;
    }

    void run(base::IPlugin* sceneObject);

private:
    void convert(const aiAnimation& animation, std::uint32_t index);
    // The channels of the running clip and its time range.
    void convertChannels(const aiAnimation& animation);
    // Links each animated node attribute to its output of 'layer'; answers
    // the channels that hold the values they had before.
    base::vector<base::ref<base::IPlugin>> linkOutputs(scene::IAnimLayer& layer,
                                                       std::string_view logName);
    base::ref<scene::IKeyframeChannel> restChannel(scene::INode& node, base::name_id attribute,
                                                   const base::Attribute& rest);
    // The "_off" clip that holds the rest values.
    void restClip(const base::string& clipName,
                  base::vector<base::ref<base::IPlugin>> restChannels);
    template <class Value, class Key>
    void convertKeys(const aiNodeAnim& channel, const Key* keys, unsigned count, const char* suffix,
                     base::name_id attribute, bool& reportedTimes);
    const base::Attribute* restValue(scene::INode& node, base::name_id attribute);

    base::PluginFactory& m_factory;
    const aiScene& m_source;
    const base::map<base::string, base::ref<scene::INode>>& m_nodes;
    base::vector<RestValue> m_rest;
    base::vector<base::ref<scene::IAnimLayer>> m_layers;
    // These start as an empty range (start above end), so the first animation with outputs sets
    // both; run() turns a range left untouched into 0..0.
    double m_sceneStart = DBL_MAX, m_sceneEnd = -DBL_MAX; // seconds

    // The running animation.
    std::string_view m_animationName;
    // Reset for each animation from its own rate.
    double m_ticksPerSecond = defaultTicksPerSecond;
    // Tick range of the running clip, started empty the same way and widened by convertKeys.
    double m_first = DBL_MAX, m_last = -DBL_MAX; // ticks
    // Set only while one animation converts; convertKeys appends its channels here.
    base::ref<scene::IAnimClip> m_clip;
    // Filled by convertKeys and read by linkOutputs in the same order.
    base::vector<Output> m_outputs;
};

void AnimationImport::run(base::IPlugin* sceneObject) {
    // Null entries are skipped but the number stays a+1, so unnamed clips are numbered by source
    // position: the third animation is animClip3 even when the second is null.
    for (std::uint32_t a = 0; a < m_source.mNumAnimations; ++a)
        if (const aiAnimation* animation = m_source.mAnimations[a])
            convert(*animation, a + 1);
    // With no layer made, the scene object is left as it was.
    if (m_layers.empty())
        return;

    if (sceneObject) {
        // No animation drove anything, so the range is still empty and becomes 0..0.
        if (m_sceneStart > m_sceneEnd)
            m_sceneStart = m_sceneEnd = 0;
        // The range is in seconds, so a rate of 1 makes sceneTime scale seconds straight to
        // TimeCode.
        sceneObject->setAttribute(names::startTime, sceneTime(m_sceneStart, 1.0));
        sceneObject->setAttribute(names::endTime, sceneTime(m_sceneEnd, 1.0));
        if (auto* list = sceneObject->vecAttribute<base::ref<base::IPlugin>>(names::animLayers)) {
            // The list is cleared and refilled with the layers in source order.
            list->items().clear();
            list->items().reserve(m_layers.size());
            for (const auto& layer : m_layers)
                list->items().emplace_back(layer.get());
        }
    }
    for (const auto& layer : m_layers) {
        if (sceneObject) {
            // Each layer's time input is linked to the scene's time, so playing the scene drives
            // every layer.
            base::AttribPath path;
            path.addPlugin(sceneObject).addMember(names::time);
            layer->linkAttribute(names::time)->setPath(path);
        }
        // The outputs hold the values at the scene's time from the start, so
        // every link to them resolves in the written scene too.
        layer->evaluate();
    }
}

void AnimationImport::convert(const aiAnimation& animation, std::uint32_t index) {
    m_animationName = view(animation.mName);
    // An unnamed animation gets "animClip{n}" and its layer "animLayer{n}", n being its 1-based
    // source index; a named one uses its name for both.
    const base::string clipName =
        m_animationName.empty() ? base::format("animClip{}", index)
                                : base::string(m_animationName.data(), m_animationName.size());
    const base::string layerName =
        m_animationName.empty() ? base::format("animLayer{}", index) : clipName;
    const std::string_view logName(clipName.data(), clipName.size());

    m_ticksPerSecond = animation.mTicksPerSecond;
    // Written as !(x > 0) so zero, negative, NaN and infinite rates all fall back to 25.
    if (!(m_ticksPerSecond > 0) || !std::isfinite(m_ticksPerSecond)) {
        base::logFormatted(base::logScene, base::logInfo,
                           "assimp import {}| No tick rate given; using 25 ticks per second.",
                           logName);
        m_ticksPerSecond = defaultTicksPerSecond;
    }
    // Only channel lists that are both counted and present trigger the notice; their data are not
    // read.
    if ((animation.mNumMeshChannels && animation.mMeshChannels) ||
        (animation.mNumMorphMeshChannels && animation.mMorphMeshChannels))
        base::logFormatted(base::logScene, base::logInfo,
                           "assimp import {}| Mesh and morph animation channels are not imported.",
                           logName);

    m_clip = create<scene::IAnimClip>(m_factory, names::animClip);
    // Without a clip the animation adds no layer, no link and no time range.
    if (!m_clip)
        return;
    m_clip->setAttribute(names::name, clipName);
    // Called for its effect alone, before any channel is appended to the clip.
    m_clip->vecAttribute<base::ref<base::IPlugin>>(names::keyframeChannels);
    convertChannels(animation);

    auto layer = create<scene::IAnimLayer>(m_factory, names::animLayer);
    // Without a layer no node attribute is linked for this animation.
    if (!layer)
        return;
    layer->setAttribute(names::name, layerName);
    // One action plays the clip from time zero.
    base::AttribMap* action =
        layer->arrayAttribute(names::actions, names::animLayerAction)->appendMap();
    action->setAttribute(names::animClip, base::ref<base::IPlugin>(m_clip.get()));
    action->setAttribute(names::playAt, TimeCode());
    // Starts as an empty array; linkOutputs links node attributes to its items by index.
    layer->attribute(names::outputs, new base::AttribArray());

    // linkOutputs reads each rest value before it turns the node attribute into a link, then hands
    // the rest channels to restClip.
    restClip(clipName, linkOutputs(*layer, logName));
    m_layers.push_back(layer);
    // Cleared so no later call appends to this clip.
    m_clip.reset();
}

void AnimationImport::convertChannels(const aiAnimation& animation) {
    // The tick range and outputs start empty for each animation; convertKeys widens and appends to
    // them.
    m_first = DBL_MAX;
    m_last = -DBL_MAX;
    m_outputs.clear();
    // A null channel array with a nonzero count counts as no channels.
    for (unsigned c = 0; animation.mChannels && c < animation.mNumChannels; ++c) {
        const aiNodeAnim* channel = animation.mChannels[c];
        if (!channel)
            continue;
        const std::string_view nodeName = view(channel->mNodeName);
        // Skipping here is what lets convertKeys dereference its own lookup of the same node
        // without a test.
        if (m_nodes.find(base::string(nodeName.data(), nodeName.size())) == m_nodes.end()) {
            base::logFormatted(base::logScene, base::logError,
                               "assimp import {}| Unable to find node used by animation {}!",
                               nodeName, m_animationName);
            continue;
        }
        // Shared by a channel's three key lists, so invalid times are logged at most once per
        // channel.
        bool reportedTimes = false;
        // Positions become vec3d, rotations quatf and scales vec3f, the three types restValue
        // keeps and storeRest writes.
        convertKeys<base::vec3d>(*channel, channel->mPositionKeys, channel->mNumPositionKeys,
                                 "_Translate", names::translate, reportedTimes);
        convertKeys<base::quatf>(*channel, channel->mRotationKeys, channel->mNumRotationKeys,
                                 "_Rotate", names::rotate, reportedTimes);
        convertKeys<base::vec3f>(*channel, channel->mScalingKeys, channel->mNumScalingKeys,
                                 "_Scale", names::scale, reportedTimes);
    }

    // A clip none of whose channels found a node spans nothing.
    if (m_first > m_last)
        m_first = m_last = 0;
    // Ticks are converted with this animation's rate.
    m_clip->setAttribute(names::startTime, sceneTime(m_first, m_ticksPerSecond));
    m_clip->setAttribute(names::endTime, sceneTime(m_last, m_ticksPerSecond));
    // Only clips that drive something widen the scene range, in seconds: keys over ticks 0..50 at
    // 25 per second give 0..2.
    if (!m_outputs.empty()) {
        m_sceneStart = std::min(m_sceneStart, m_first / m_ticksPerSecond);
        m_sceneEnd = std::max(m_sceneEnd, m_last / m_ticksPerSecond);
    }
}

base::vector<base::ref<base::IPlugin>> AnimationImport::linkOutputs(scene::IAnimLayer& layer,
                                                                    std::string_view logName) {
    base::vector<base::ref<base::IPlugin>> restChannels;
    // j is both the index into m_outputs and the item of the layer's outputs, so the order
    // convertKeys appended in is the order the link paths use.
    for (std::uint32_t j = 0; j < m_outputs.size(); ++j) {
        scene::INode& node = *m_outputs[j].node;
        const base::name_id attribute = m_outputs[j].attribute;
        // The rest value is read before linkAttribute below replaces the node's entry with a link.
        if (const base::Attribute* rest = restValue(node, attribute)) {
            if (auto channel = restChannel(node, attribute, *rest))
                restChannels.emplace_back(channel.get());
        } else {
            // No entry of the three kept types: warn, but link the attribute anyway.
            base::logFormatted(base::logScene, base::logWarning,
                               "assimp import {}| Losing the value of {}.{}", logName, node.name(),
                               attribute.view());
        }
        base::AttribPath path;
        // The path reads layer.outputs[j].
        path.addPlugin(&layer).addMember(names::outputs).addItem(j);
        node.linkAttribute(attribute)->setPath(path);
    }
    return restChannels;
}

base::ref<scene::IKeyframeChannel> AnimationImport::restChannel(scene::INode& node,
                                                                base::name_id attribute,
                                                                const base::Attribute& rest) {
    auto channel = create<scene::IKeyframeChannel>(m_factory, names::keyframeChannel);
    // An empty ref is returned and left out of the rest clip.
    if (!channel)
        return channel;
    // Named "<node>_<attribute>_off".
    channel->setAttribute(names::name, base::format("{}_{}_off", node.name(), attribute.view()));
    base::AttribMap* curve =
        channel->arrayAttribute(names::curves, names::keyframeChannelCurve)->appendMap();
    // The || chain stops at the first matching type; restValue keeps only entries of these three
    // types.
    storeRest<base::vec3d>(*curve, rest) || storeRest<base::vec3f>(*curve, rest) ||
        storeRest<base::quatf>(*curve, rest);
    return channel;
}

void AnimationImport::restClip(const base::string& clipName,
                               base::vector<base::ref<base::IPlugin>> restChannels) {
    // With no rest channels, no "_off" clip is made.
    if (restChannels.empty())
        return;
    if (auto rest = create<scene::IAnimClip>(m_factory, names::animClip)) {
        rest->setAttribute(names::name, base::format("{}_off", clipName));
        rest->vecAttribute<base::ref<base::IPlugin>>(names::keyframeChannels)->items() =
            std::move(restChannels);
        // Start and end are both zero: the clip holds a single instant.
        rest->setAttribute(names::startTime, TimeCode());
        rest->setAttribute(names::endTime, TimeCode());
    }
}

const base::Attribute* AnimationImport::restValue(scene::INode& node, base::name_id attribute) {
    // The first matching entry wins even when its value is null, so a failed capture is not
    // retried.
    for (const RestValue& rest : m_rest)
        if (rest.node == &node && rest.attribute == attribute)
            return rest.value;
    // The node's own entry: after an earlier animation of this import it is
    // a link, and the value before it was kept above.
    const base::Attribute* own = node.findEntry(attribute);
    // Only vec3d, vec3f and quatf entries are cloned; any other type, or no entry, is recorded as
    // null so the caller warns.
    base::Attribute* kept = nullptr;
    if (own && (own->typeName() == base::TypeTraits<base::vec3d>::n_name ||
                own->typeName() == base::TypeTraits<base::vec3f>::n_name ||
                own->typeName() == base::TypeTraits<base::quatf>::n_name))
        kept = own->clone();
    // Recorded even when null, so later animations of the same attribute get the same answer
    // instead of reading the link.
    m_rest.push_back({&node, attribute, kept});
    return kept;
}

template <class Value, class Key>
void AnimationImport::convertKeys(const aiNodeAnim& channel, const Key* keys, unsigned count,
                                  const char* suffix, base::name_id attribute,
                                  bool& reportedTimes) {
    // A null or empty key list makes no channel.
    if (!keys || count == 0)
        return;
    const std::string_view nodeName = view(channel.mNodeName);
    // Keys at times that are no numbers cannot be placed; the rest play in
    // time order whatever order the source lists them in.
    base::vector<const Key*> sorted;
    sorted.reserve(count);
    // Keys with NaN or infinite times are dropped: five keys with one NaN time leave four.
    for (unsigned k = 0; k < count; ++k)
        if (std::isfinite(keys[k].mTime))
            sorted.push_back(&keys[k]);
    if (sorted.size() != count && !reportedTimes) {
        reportedTimes = true;
        base::logFormatted(base::logScene, base::logWarning,
                           "assimp import {}| Dropping keys with invalid times from the channel of "
                           "{}!",
                           m_animationName, nodeName);
    }
    // With every time invalid nothing is made and the tick range stays as it was.
    if (sorted.empty())
        return;
    // stable_sort keeps keys with equal times in source order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Key* a, const Key* b) { return a->mTime < b->mTime; });

    // The range widens before the channel is created, so a failed create still counts toward the
    // clip's span but adds no output.
    m_first = std::min(m_first, sorted.front()->mTime);
    m_last = std::max(m_last, sorted.back()->mTime);

    auto channelObject = create<scene::IKeyframeChannel>(m_factory, names::keyframeChannel);
    if (!channelObject)
        return;
    channelObject->setAttribute(names::name,
                                base::format("{}{}", nodeName, std::string_view(suffix)));
    base::AttribMap* curve =
        channelObject->arrayAttribute(names::curves, names::keyframeChannelCurve)->appendMap();

    // Keys that all hold (1,2,3) give one value and no times; (1,2,3) then (1,2,4) give two
    // values, each with its time.
    bool constant = true;
    for (std::size_t k = 1; k < sorted.size() && constant; ++k)
        constant = sameValue(*sorted[k], *sorted[0]);
    auto& values = curve->vecAttribute<Value>(names::values)->items();
    if (constant) {
        values.push_back(valueOf(*sorted[0], static_cast<Value*>(nullptr)));
    } else {
        values.resize(sorted.size());
        auto& times = curve->vecAttribute<TimeCode>(names::times)->items();
        times.resize(sorted.size());
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            values[k] = valueOf(*sorted[k], static_cast<Value*>(nullptr));
            // Times go to scene units by this animation's rate.
            times[k] = sceneTime(sorted[k]->mTime, m_ticksPerSecond);
        }
    }

    m_clip->vecAttribute<base::ref<base::IPlugin>>(names::keyframeChannels)
        ->items()
        .emplace_back(channelObject.get());
    // The lookup cannot miss: convertChannels skipped channels whose node is absent.
    const auto found = m_nodes.find(base::string(nodeName.data(), nodeName.size()));
    // Outputs follow the order in which channels are added to the clip.
    m_outputs.push_back({found->second, attribute});
}

} // namespace

void importAnimations(ImportState& state, const NodeMap& nodesByName) {
    // Without animations nothing is made.
    if (!state.scene.mAnimations || state.scene.mNumAnimations == 0)
        return;
    // The importer lives only for this call, so its rest clones are freed when the call returns.
    AnimationImport(state.factory, state.scene, nodesByName).run(state.sceneObject);
}

} // namespace as
