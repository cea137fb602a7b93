// Animations: each layer of the scene's "animLayers" becomes one glTF
// animation, each of its channels that drives an exported node's "translate",
// "rotate" or "scale" (through a link to the layer's outputs) a sampler and a
// channel.
//
// Times are scene seconds: a clip placed with playAt and playSpeed has its key
// times moved and stretched to where the layer plays them, so the glTF
// animation at time t shows what the layer shows at scene time t. glTF plays
// from 0: keys before 0 give way to the value at 0.
//
// A curve glTF can express (step or linear keys, held before the first key
// and after the last) is written key for key, STEP or LINEAR. Any other
// (smooth or Bezier keys, keys mixing modes, linear, cycling or oscillating
// extrapolation) is sampled from the scene's own evaluation: the keys (and
// the scene's time range where extrapolation reaches into it) start the
// sample list, and each interval is halved while the curve at its quarter
// points strays from the line (slerp for rotations) between its ends by more
// than sampleTolerance, down to 1/4096 of the interval. Every value the glTF
// animation gives then lies within that tolerance of ours.
//
// Rotations are written as unit quaternions x, y, z, w, each key's sign chosen
// so that glTF's slerp takes the shorter arc as ours does. Keys with NaN
// values are dropped (one warning per channel); keys whose times are equal in
// glTF's single precision are merged, the later one kept.
#include "gltf_export.h"

#include <scene_assimp/base/b_timecode.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace gltf {

namespace {

namespace names = scene::names;
using base::TimeCode;
using PluginRef = base::ref<base::IPlugin>;

// Largest difference allowed between a sampled curve and ours, relative to
// the value's size when it is above 1.
constexpr double sampleTolerance = 2e-5;
// Halvings of an interval between two keys while sampling.
constexpr int maxDepth = 12;
constexpr std::uint8_t interpolationStep = 0, interpolationLinear = 1;

enum class Path : std::uint8_t { translation, rotation, scale };
const char* const pathNames[] = {"translation", "rotation", "scale"};
const base::name_id* const pathAttributes[] = {&names::translate, &names::rotate, &names::scale};

// One value in glTF's order: x, y, z (and w for rotations).
using Value = std::array<double, 4>;

bool finiteValue(const Value& v, int width) {
    for (int i = 0; i < width; ++i)
        if (!std::isfinite(v[std::size_t(i)]))
            return false;
    return true;
}

// Linear blend, or slerp along the shorter arc for rotations.
Value blend(const Value& a, Value b, double u, bool rotation) {
    Value out{};
    if (!rotation) {
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = a[i] + (b[i] - a[i]) * u;
        return out;
    }
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (dot < 0) {
        dot = -dot;
        for (double& x : b)
            x = -x;
    }
    double ka = 1 - u, kb = u;
    if (dot < 1) {
        const double angle = std::acos(dot), sine = std::sin(angle);
        if (sine > 1e-9) {
            ka = std::sin((1 - u) * angle) / sine;
            kb = std::sin(u * angle) / sine;
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = a[i] * ka + b[i] * kb;
    return out;
}

double distance(const Value& a, const Value& b, bool rotation) {
    double plus = 0, minus = 0, size = 1;
    for (std::size_t i = 0; i < (rotation ? 4u : 3u); ++i) {
        plus = std::max(plus, std::abs(a[i] - b[i]));
        minus = std::max(minus, std::abs(a[i] + b[i]));
        size = std::max(size, std::abs(a[i]));
    }
    return (rotation ? std::min(plus, minus) : plus) / size;
}

// The keys of one glTF sampler.
struct Keys {
    base::vector<float> times;
    base::vector<float> values; // 3 or 4 per key
    bool step = false;
};

// How a layer plays one clip: scene time = playAt + local time * 100 / speed.
struct Placement {
    TimeCode playAt;
    std::uint8_t speed = 100;

    TimeCode local(double sceneSeconds) const {
        const double seconds = (sceneSeconds - playAt.seconds()) * speed / 100;
        return TimeCode::fromSeconds(seconds);
    }
    double scene(TimeCode local) const { return playAt.seconds() + local.seconds() * 100 / speed; }
};

// A layer's output: the channel, where its clip is played, and the nodes it drives.
struct Output {
    const scene::IKeyframeChannel* channel = nullptr;
    Placement placement;
    struct Target {
        std::size_t walk;
        Path path;
    };
    base::vector<Target> targets;
};

// Reads one channel's curve 0 in glTF's frame for one target.
class ChannelReader {
public:
    ChannelReader(const scene::IKeyframeChannel& channel, const base::AttribMap& curve,
                  const Placement& placement, Path path, const base::mat33d& turn)
        : m_channel(channel), m_curve(curve), m_placement(placement), m_path(path), m_turn(turn),
          m_turnQuat(base::quatd::fromMatrix(turn).normalized()) {}

    // False when the values are of a type that cannot drive 'path'.
    bool typed() {
        const base::Attribute* values = valueEntry(m_curve, names::values);
        if (!values)
            return false;
        m_type = values->typeName();
        if (m_path == Path::rotation)
            return m_type == base::TypeTraits<base::quatf>::n_array_name ||
                   m_type == base::TypeTraits<base::quatd>::n_array_name;
        return m_type == base::TypeTraits<base::vec3d>::n_array_name ||
               m_type == base::TypeTraits<base::vec3f>::n_array_name;
    }

    // Our value at scene time 'seconds', turned into glTF's frame.
    Value at(double seconds) const { return toGltf(evaluate(m_placement.local(seconds))); }

    // The keys as they are, when glTF can express the curve; false otherwise.
    bool keyed(Keys& keys, std::uint64_t& dropped) const;
    // The curve sampled over [start, end] (scene seconds).
    void sampled(Keys& keys, double start, double end, std::uint64_t& dropped) const;
    // The span of the keys in scene seconds; false without keys.
    bool span(double& first, double& last) const;
    bool extrapolates() const {
        return scene::get(m_curve, names::preExtrapolation, std::uint8_t(0)) != 0 ||
               scene::get(m_curve, names::postExtrapolation, std::uint8_t(0)) != 0;
    }

private:
    // The raw value at a local time, w, x, y, z for rotations.
    Value evaluate(TimeCode local) const {
        Value v{};
        const auto& c = m_channel;
        if (m_type == base::TypeTraits<base::quatf>::n_array_name) {
            const base::quatf q = c.computeValue<base::quatf>(0, local);
            v = {q.w, q.x, q.y, q.z};
        } else if (m_type == base::TypeTraits<base::quatd>::n_array_name) {
            const base::quatd q = c.computeValue<base::quatd>(0, local);
            v = {q.w, q.x, q.y, q.z};
        } else if (m_type == base::TypeTraits<base::vec3d>::n_array_name) {
            const base::vec3d p = c.computeValue<base::vec3d>(0, local);
            v = {p.x, p.y, p.z, 0};
        } else {
            const base::vec3f p = c.computeValue<base::vec3f>(0, local);
            v = {p.x, p.y, p.z, 0};
        }
        return v;
    }
    // A raw value (w, x, y, z for rotations) in glTF's order and frame; NaN
    // components when it cannot be used.
    Value toGltf(const Value& raw) const {
        if (m_path == Path::scale)
            return raw;
        if (m_path == Path::translation) {
            const base::vec3d t = m_turn * base::vec3d{raw[0], raw[1], raw[2]};
            return {t.x, t.y, t.z, 0};
        }
        base::quatd q{raw[0], raw[1], raw[2], raw[3]};
        const double length = std::sqrt(q.lengthSquared());
        if (!(length > 1e-6) || !std::isfinite(length))
            return {NAN, NAN, NAN, NAN};
        q = m_turnQuat * (q * (1 / length));
        return {q.x, q.y, q.z, q.w};
    }
    void append(Keys& keys, double seconds, Value value, std::uint64_t& dropped) const;

    const scene::IKeyframeChannel& m_channel;
    const base::AttribMap& m_curve;
    Placement m_placement;
    Path m_path;
    base::mat33d m_turn;
    base::quatd m_turnQuat;
    base::name_id m_type;
};

int widthOf(Path path) {
    return path == Path::rotation ? 4 : 3;
}

// Adds a key at 'seconds' (clamped to 0): NaN values are dropped, a key at
// the same single-precision time replaces the one before, and a rotation
// takes the sign nearer the key before.
void ChannelReader::append(Keys& keys, double seconds, Value value, std::uint64_t& dropped) const {
    const int width = widthOf(m_path);
    if (!finiteValue(value, width)) {
        ++dropped;
        return;
    }
    const float time = float(std::max(seconds, 0.0));
    if (!keys.times.empty() && keys.times.back() >= time) {
        keys.times.pop_back();
        keys.values.resize(keys.values.size() - std::size_t(width));
    }
    if (m_path == Path::rotation && !keys.values.empty()) {
        const float* last = keys.values.data() + keys.values.size() - 4;
        if (last[0] * value[0] + last[1] * value[1] + last[2] * value[2] + last[3] * value[3] < 0)
            for (double& x : value)
                x = -x;
    }
    keys.times.push_back(time);
    for (int i = 0; i < width; ++i)
        keys.values.push_back(float(value[std::size_t(i)]));
}

bool ChannelReader::span(double& first, double& last) const {
    const auto* times = arrayOf<TimeCode>(m_curve, names::times);
    if (!times || times->empty())
        return false;
    first = m_placement.scene((*times)[0]);
    last = m_placement.scene((*times)[times->size() - 1]);
    return true;
}

bool ChannelReader::keyed(Keys& keys, std::uint64_t& dropped) const {
    if (extrapolates() || m_placement.speed == 0)
        return false;
    // The stored value types of an import; others are sampled.
    std::size_t count = 0;
    const auto* d = arrayOf<base::vec3d>(m_curve, names::values);
    const auto* f = arrayOf<base::vec3f>(m_curve, names::values);
    const auto* q = arrayOf<base::quatf>(m_curve, names::values);
    auto raw = [&](std::size_t k) -> Value {
        if (d)
            return {(*d)[k].x, (*d)[k].y, (*d)[k].z, 0};
        if (f)
            return {(*f)[k].x, (*f)[k].y, (*f)[k].z, 0};
        return {(*q)[k].w, (*q)[k].x, (*q)[k].y, (*q)[k].z};
    };
    count = d ? d->size() : f ? f->size() : q ? q->size() : 0;
    if (count == 0)
        return false;
    const auto* times = arrayOf<TimeCode>(m_curve, names::times);
    if (count == 1) {
        // One value holds at every time.
        append(keys, 0, toGltf(raw(0)), dropped);
        return true;
    }
    if (!times || times->size() != count)
        return false;
    // One mode, step or linear, for every segment (a segment takes the mode
    // of the key that ends it).
    const base::Attribute* modes = m_curve.findEntry(names::interpolation);
    std::uint8_t mode = modes && modes->typeName() == base::TypeTraits<std::uint8_t>::n_name
                            ? scene::get(m_curve, names::interpolation, interpolationLinear)
                            : interpolationLinear;
    if (const auto* perKey = arrayOf<std::uint8_t>(m_curve, names::interpolation)) {
        if (perKey->size() != count)
            return false;
        mode = (*perKey)[1];
        for (std::size_t k = 2; k < count; ++k)
            if ((*perKey)[k] != mode)
                return false;
    }
    if (mode != interpolationStep && mode != interpolationLinear)
        return false;
    for (std::size_t k = 1; k < count; ++k)
        if ((*times)[k] < (*times)[k - 1])
            return false;
    keys.step = mode == interpolationStep;
    keys.times.reserve(count);
    keys.values.reserve(count * std::size_t(widthOf(m_path)));
    // Keys before 0 give way to the value at 0.
    std::size_t k = 0;
    while (k < count && m_placement.scene((*times)[k]) < 0)
        ++k;
    if (k > 0)
        append(keys, 0, at(0), dropped);
    for (; k < count; ++k)
        append(keys, m_placement.scene((*times)[k]), toGltf(raw(k)), dropped);
    return true;
}

void ChannelReader::sampled(Keys& keys, double start, double end, std::uint64_t& dropped) const {
    const bool rotation = m_path == Path::rotation;
    base::vector<double> points{start};
    if (const auto* times = arrayOf<TimeCode>(m_curve, names::times))
        for (const TimeCode& t : *times)
            if (const double s = m_placement.scene(t); s > start && s < end)
                points.push_back(s);
    if (end > start)
        points.push_back(end);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    // Halves [a, b] until the line between its ends follows the curve.
    struct Span {
        double a, b;
        Value va, vb;
        int depth;
    };
    Value previous = at(points[0]);
    append(keys, points[0], previous, dropped);
    base::vector<Span> stack;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Value next = at(points[i]);
        stack.push_back({points[i - 1], points[i], previous, next, 0});
        while (!stack.empty()) {
            const Span s = stack.back();
            stack.pop_back();
            bool close = true;
            for (const double u : {0.25, 0.5, 0.75}) {
                if (s.depth >= maxDepth)
                    break;
                const Value mid = at(s.a + (s.b - s.a) * u);
                if (finiteValue(mid, widthOf(m_path)) &&
                    distance(mid, blend(s.va, s.vb, u, rotation), rotation) > sampleTolerance) {
                    close = false;
                    break;
                }
            }
            if (close) {
                append(keys, s.b, s.vb, dropped);
                continue;
            }
            const double m = (s.a + s.b) / 2;
            const Value vm = at(m);
            // The later half goes on the stack first, so keys come in order.
            stack.push_back({m, s.b, vm, s.vb, s.depth + 1});
            stack.push_back({s.a, m, s.va, vm, s.depth + 1});
        }
        previous = next;
    }
}

class AnimationWriter {
public:
    AnimationWriter(Export& ex, const base::IPlugin& scene)
        : m_ex(ex), m_doc(ex.doc), m_scene(scene) {}

    void write();

private:
    // The scene's playback range in seconds, where extrapolating channels are sampled.
    struct Span {
        double start, end;
    };

    void layer(const base::IPlugin& layer, base::vector<Output>& outputs);
    void outputChannels(const Output& output, Span scene, Json& samplers, Json& channels);
    void keysOf(const ChannelReader& reader, const base::string& channelName, Span scene,
                Keys& keys);
    std::uint32_t sampler(Json& samplers, const Keys& keys, Path path);

    Export& m_ex;
    Document& m_doc;
    const base::IPlugin& m_scene;
};

// The outputs of a layer in the order its evaluation numbers them: the
// channels of each action's clip, action after action.
base::vector<Output> outputsOf(const base::IPlugin& layer) {
    base::vector<Output> outputs;
    const base::AttribArray* actions = layer.findArray(names::actions);
    if (!actions)
        return outputs;
    for (base::Attribute* item : actions->items()) {
        const base::AttribMap* action = item ? item->asMap() : nullptr;
        const auto* clipRef = action ? action->findAttribute<PluginRef>(names::animClip) : nullptr;
        const auto* clip =
            clipRef ? dynamic_cast<const scene::IAnimClip*>(clipRef->get()) : nullptr;
        if (!clip)
            continue;
        const Placement placement{scene::get(*action, names::playAt, TimeCode()),
                                  scene::get(*action, names::playSpeed, std::uint8_t(100))};
        if (const auto* channels = clip->findVecAttribute<PluginRef>(names::keyframeChannels))
            for (const PluginRef& channel : *channels)
                outputs.push_back(
                    {dynamic_cast<const scene::IKeyframeChannel*>(channel.get()), placement, {}});
    }
    return outputs;
}

std::uint32_t AnimationWriter::sampler(Json& samplers, const Keys& keys, Path path) {
    auto& a = m_doc.allocator();
    const std::size_t count = keys.times.size();
    std::uint8_t* at = nullptr;
    const std::uint32_t inputView = m_doc.bufferView(count * sizeof(float), noTarget, at);
    std::memcpy(at, keys.times.data(), count * sizeof(float));
    Json min = m_doc.numbers(keys.times.front()), max = m_doc.numbers(keys.times.back());
    const std::uint32_t input =
        m_doc.accessor(inputView, componentFloat, count, "SCALAR", &min, &max);
    const std::uint32_t outputView =
        m_doc.bufferView(keys.values.size() * sizeof(float), noTarget, at);
    std::memcpy(at, keys.values.data(), keys.values.size() * sizeof(float));
    const std::uint32_t output =
        m_doc.accessor(outputView, componentFloat, count, path == Path::rotation ? "VEC4" : "VEC3");
    Json json(rapidjson::kObjectType);
    json.AddMember("input", input, a);
    json.AddMember("output", output, a);
    json.AddMember("interpolation", rapidjson::StringRef(keys.step ? "STEP" : "LINEAR"), a);
    samplers.PushBack(json, a);
    return samplers.Size() - 1;
}

void AnimationWriter::layer(const base::IPlugin& layer, base::vector<Output>& outputs) {
    auto& a = m_doc.allocator();
    const Span scene{std::max(0.0, scene::get(m_scene, names::startTime, TimeCode()).seconds()),
                     scene::get(m_scene, names::endTime, TimeCode()).seconds()};
    Json samplers(rapidjson::kArrayType), channels(rapidjson::kArrayType);
    for (const Output& output : outputs)
        if (output.channel)
            outputChannels(output, scene, samplers, channels);
    if (channels.Empty())
        return;
    Json json(rapidjson::kObjectType);
    json.AddMember("name", m_doc.name(layer.name(true)), a);
    json.AddMember("channels", channels, a);
    json.AddMember("samplers", samplers, a);
    m_doc.add("animations", std::move(json));
    ++m_doc.counts().animations;
}

// The glTF channels of one output, one per target node, with a sampler per
// frame: the root's keys are turned to +Y, the others' not.
void AnimationWriter::outputChannels(const Output& output, Span scene, Json& samplers,
                                     Json& channels) {
    auto& a = m_doc.allocator();
    const scene::IKeyframeChannel* channel = output.channel;
    const base::string channelName = channel->name(true);
    if (output.targets.empty()) {
        m_doc.warn("glTF export |{}| The channel drives no exported node's translate, rotate "
                   "or scale; it is left out.",
                   channelName);
        return;
    }
    const base::AttribArray* curves = channel->findArray(names::curves);
    const base::AttribMap* curve =
        curves && curves->size() && curves->item(0) ? curves->item(0)->asMap() : nullptr;
    std::int32_t shared[2] = {none, none};
    for (const Output::Target& target : output.targets) {
        const Export::WalkNode& node = m_ex.walk[target.walk];
        const bool root = node.parent == std::size_t(-1);
        if (!curve) {
            m_doc.warn("glTF export |{}| The channel has no keys; it is left out.", channelName);
            return;
        }
        ChannelReader reader(*channel, *curve, output.placement, target.path,
                             root ? m_ex.up.m : base::mat33d::identity());
        if (!reader.typed()) {
            m_doc.warn("glTF export |{}| The channel's values cannot drive a node's {}; it "
                       "is left out.",
                       channelName, pathNames[std::size_t(target.path)]);
            return;
        }
        std::int32_t& index = shared[root ? 1 : 0];
        if (index == none) {
            Keys keys;
            keysOf(reader, channelName, scene, keys);
            if (keys.times.empty())
                return;
            index = std::int32_t(sampler(samplers, keys, target.path));
        }
        Json to(rapidjson::kObjectType);
        to.AddMember("node", node.gltf, a);
        to.AddMember("path", rapidjson::StringRef(pathNames[std::size_t(target.path)]), a);
        Json json(rapidjson::kObjectType);
        json.AddMember("sampler", index, a);
        json.AddMember("target", to, a);
        channels.PushBack(json, a);
    }
}

// The channel's own keys where they can be written as they are, else samples
// over its span, stretched to the scene's range where it extrapolates.
void AnimationWriter::keysOf(const ChannelReader& reader, const base::string& channelName,
                             Span scene, Keys& keys) {
    ExportCounts& counts = m_doc.counts();
    std::uint64_t dropped = 0;
    if (reader.keyed(keys, dropped)) {
        ++counts.keyedChannels;
    } else {
        keys = {};
        dropped = 0;
        double first = 0, last = 0;
        if (!reader.span(first, last))
            first = last = scene.start;
        if (reader.extrapolates()) {
            first = std::min(first, scene.start);
            last = std::max(last, scene.end);
        }
        first = std::max(first, 0.0);
        last = std::max(last, first);
        reader.sampled(keys, first, last, dropped);
        ++counts.sampledChannels;
        counts.samples += keys.times.size();
    }
    if (dropped)
        m_doc.warn("glTF export |{}| {} keys have NaN or unusable values; they are left out.",
                   channelName, dropped);
}

void AnimationWriter::write() {
    const auto* layers = m_scene.findVecAttribute<PluginRef>(names::animLayers);
    if (!layers || layers->empty())
        return;
    // Which output of which layer drives each exported node's transform.
    std::unordered_map<const base::AttribMap*, std::size_t> layerIndex;
    base::vector<base::vector<Output>> outputs(layers->size());
    for (std::size_t i = 0; i < layers->size(); ++i)
        if (const PluginRef& layer = (*layers)[i]) {
            layerIndex.emplace(static_cast<const base::AttribMap*>(layer.get()), i);
            outputs[i] = outputsOf(*layer);
        }
    std::size_t unplain = 0;
    for (std::size_t walk = 0; walk < m_ex.walk.size(); ++walk) {
        const Export::WalkNode& node = m_ex.walk[walk];
        if (!node.node)
            continue;
        bool driven = false;
        for (std::size_t p = 0; p < 3; ++p) {
            const base::Attribute* entry = node.node->findEntry(*pathAttributes[p]);
            base::AttribLink* link =
                entry ? const_cast<base::Attribute*>(entry)->asLink() : nullptr;
            if (!link)
                continue;
            const base::AttribPath& path = link->path();
            if (path.size() != 3 || path[1].kind != base::SerializeRec::member ||
                path[1].name != names::outputs || path[2].kind != base::SerializeRec::item)
                continue;
            const auto found = layerIndex.find(path.root());
            if (found == layerIndex.end() || path[2].index >= outputs[found->second].size())
                continue;
            outputs[found->second][path[2].index].targets.push_back({walk, Path(p)});
            driven = true;
        }
        if (driven && !node.plain)
            ++unplain;
    }
    if (unplain)
        m_doc.warn("glTF export| {} animated nodes have a shear, pivots or a sheared parent that "
                   "glTF cannot animate; their channels drive their own translate, rotate and "
                   "scale.",
                   unplain);
    for (std::size_t i = 0; i < layers->size(); ++i)
        if ((*layers)[i])
            layer(*(*layers)[i], outputs[i]);
}

} // namespace

void writeAnimations(Export& ex, const base::IPlugin& scene) {
    AnimationWriter(ex, scene).write();
}

} // namespace gltf
