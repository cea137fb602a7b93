// Animation layers: every channel of the layer's clips played at the layer's
// time into the layer's outputs, from a table of one row per output.
#include "scene_animation_curve.h"
#include <scene_assimp/scene/scene_getter.h>

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_plugin_attribute.h>

#include <limits>

namespace scene {

using ::base::TimeCode;
using namespace anim;

namespace {

// Stores 'value' into item 'index' of 'outputs' and answers the item. Items
// take no watch nodes, so every read through a link asks the layer first
// (refreshPath) and a replaced item is never read through a stale cache.
template <class T>
::base::Attribute* writeOutput(::base::AttribArray& outputs, std::uint32_t index, const T& value) {
    ::base::Attribute* item = outputs.item(index);
    if (item && item->hasFlag(::base::Attribute::flagNoWatch) &&
        item->typeName() == ::base::TypeTraits<T>::n_name) {
        static_cast<::base::TypedAttribute<T>*>(item)->setValue(value);
        return item;
    }
    auto* fresh = new ::base::TypedAttribute<T>(value);
    fresh->setFlag(::base::Attribute::flagNoWatch);
    outputs.setItem(index, fresh);
    return fresh;
}

// (time − playAt) · speed / 100 in ticks, truncated toward zero, saturated to
// the 64-bit range.
TimeCode localTime(TimeCode time, TimeCode playAt, std::uint8_t speed) {
    const __int128 t = (__int128(time.ticks()) - playAt.ticks()) * speed / 100;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    return TimeCode(t < lo ? lo : t > hi ? hi : std::int64_t(t));
}

} // namespace

struct BASE_INTERNAL IAnimLayer::Playback {
    struct Clip {
        ::base::ref<IAnimClip> clip;
        TimeCode playAt;
        std::uint8_t playSpeed = 100;
        ::base::vector<::base::ref<IKeyframeChannel>> channels; // null: no channel there
    };
    // One row per output: its channel and what was learnt about the channel's
    // curve 0, so that playing walks this table instead of looking the curve
    // up again. Rows never move: their watch nodes are linked into the curve.
    static constexpr std::uint8_t noType = 0xFF;
    struct alignas(64) Row {
        // Its first line is all that playing a quick row reads: a curve of
        // times and values alone (the default settings), sound when it was
        // last confirmed, while the change count is still 'seen'. Then the
        // attributes it points to are alive and unchanged.
        std::uint64_t seen = 0;
        const ::base::TypedVectorAttribute<TimeCode>* times = nullptr;
        const void* values = nullptr;        // an ArrayOf of the row's type
        ::base::Attribute* output = nullptr; // the output item last written, of that type
        const void* nearTimes = nullptr;     // the keys last read: fetched ahead
        const void* nearValues = nullptr;
        std::uint32_t hint = 0;
        std::uint8_t type = noType; // in channelTypes, once the curve was found usable
        bool quick = false;
        // Read when the change count moved. Owned by the layer, apart from
        // the channel's memo.
        const IKeyframeChannel* channel = nullptr;
        IKeyframeChannel::Memo::Curve curve;

        void prefetch() const {
            __builtin_prefetch(times);
            __builtin_prefetch(values);
            __builtin_prefetch(output);
            __builtin_prefetch(nearTimes);
            __builtin_prefetch(nearValues);
        }
    };
    using PlayFn = void (*)(Row&, const Resolved&, TimeCode, ::base::AttribArray&, std::uint32_t);
    using QuickFn = bool (*)(Row&, TimeCode);
    ::base::vector<Clip> clips;
    std::unique_ptr<Row[]> rows;
    std::uint32_t outputCount = 0;
    bool dirty = true;
    bool evaluated = false;
    bool running = false; // evaluation writes outputs, which must not re-enter it
    TimeCode lastTime;

    // The clips of the layer's "actions" again, listened to for changes, and
    // a fresh row for each of their channels.
    void collectClips(IAnimLayer& layer);
    // One output slot per channel; new slots hold placeholders.
    static void growOutputs(IAnimLayer& layer, ::base::AttribArray& outputs, std::uint32_t count);
    // Every channel at the layer's time into its output.
    void play(const IAnimLayer& layer, ::base::AttribArray& outputs);

private:
    void forgetClips(IAnimLayer& layer);
    // The clip an action plays, listened to with its channels; false when the
    // action names no clip.
    static bool readAction(IAnimLayer& layer, const ::base::AttribMap& action, Clip& record);
    // Row 'output' (channel 'index' of 'clip') checked and resolved again, then
    // played at the clip's 'local' time; a channel that cannot play is logged.
    static void bind(const IAnimLayer& layer, const Clip& clip, std::uint32_t index, Row& row,
                     TimeCode local, ::base::AttribArray& outputs, std::uint32_t output);
};

namespace {

using Playback = IAnimLayer::Playback;

// Whether a curve confirmed just now may be played quickly until the next
// change: its own, watched entries are times and values of T alone, ordered,
// with the keys to interpolate.
template <class T>
bool quickCurve(const MemoCurve& c) {
    const Resolved& r = c.entries;
    if (!c.resolved || !c.ascending || r.pre || r.post || r.mode || r.modes || !r.times ||
        r.valuesType != ::base::TypeTraits<T>::n_array_name)
        return false;
    const auto& times = r.times->items();
    const std::size_t n = static_cast<const ::base::ArrayOf<T>*>(r.values)->size();
    return n >= 2 && times.size() == n && c.times == times.data() && c.count == n &&
           c.stamp == r.times->changeStamp();
}

template <class T>
void playRow(Playback::Row& row, const Resolved& entries, TimeCode time,
             ::base::AttribArray& outputs, std::uint32_t index) {
    row.curve.hint = row.hint;
    const T value = evaluateEntries<T>(*row.channel, entries, &row.curve, time);
    row.hint = row.curve.hint;
    row.nearTimes = row.curve.nearTimes;
    row.nearValues = row.curve.nearValues;
    row.output = writeOutput<T>(outputs, index, value);
    row.quick = quickCurve<T>(row.curve);
    if (row.quick) {
        // Confirmed at row.curve.seen; an output replaced since counts as a
        // change, and the next play confirms again.
        row.seen = row.curve.seen;
        row.times = row.curve.entries.times;
        row.values = row.curve.entries.values;
    }
}

// A quick row at 'time'; false, nothing written, when its keys no longer
// pair up (only writes the change count missed can do that).
template <class T>
bool playQuick(Playback::Row& row, TimeCode time) {
    const auto& times = row.times->items();
    const auto& values = *static_cast<const ::base::ArrayOf<T>*>(row.values);
    Curve<T> c;
    c.times = times.data();
    c.values = values.data();
    c.n = values.size();
    c.hint = row.hint;
    if (c.n < 2 || times.size() != c.n)
        return false;
    const T value = evaluateCurve(c, time);
    row.hint = c.hint;
    row.nearTimes = c.times + c.hint;
    row.nearValues = c.values + c.hint;
    static_cast<::base::TypedAttribute<T>*>(row.output)->setValue(value);
    return true;
}

struct ChannelType {
    ::base::name_id (*arrayName)();
    Playback::PlayFn play;
    Playback::QuickFn quick;
};

template <class T>
::base::name_id arrayNameOf() {
    return ::base::TypeTraits<T>::n_array_name;
}

const ChannelType channelTypes[] = {
#define SCENE_CHANNEL_TYPE(T) {&arrayNameOf<T>, &playRow<T>, &playQuick<T>},
    SCENE_CHANNEL_TYPES(SCENE_CHANNEL_TYPE)
#undef SCENE_CHANNEL_TYPE
};

} // namespace

void IAnimLayer::Playback::forgetClips(IAnimLayer& layer) {
    rows.reset();
    for (auto& clip : clips) {
        clip.clip->removeListener(layer);
        for (auto& channel : clip.channels)
            if (channel)
                channel->removeListener(layer);
    }
    clips.clear();
    outputCount = 0;
}

bool IAnimLayer::Playback::readAction(IAnimLayer& layer, const ::base::AttribMap& action,
                                      Clip& record) {
    const auto* clipRef = action.findAttribute<::base::ref<::base::IPlugin>>(names::animClip);
    auto* clip = clipRef ? dynamic_cast<IAnimClip*>(clipRef->get()) : nullptr;
    if (!clip)
        return false;
    record.clip = ::base::ref<IAnimClip>(clip);
    record.playAt = get(action, names::playAt, TimeCode());
    record.playSpeed = get(action, names::playSpeed, std::uint8_t(100));
    if (get(*clip, names::endTime, TimeCode()) < get(*clip, names::startTime, TimeCode()))
        ::base::logFormatted(::base::logScene, ::base::logWarning,
                             "animLayer |{}| Negative animation clip duration!", layer.name());
    clip->addListener(layer);
    if (const auto* list =
            clip->findVecAttribute<::base::ref<::base::IPlugin>>(names::keyframeChannels)) {
        record.channels.reserve(list->size());
        for (const auto& ref : *list) {
            auto* channel = dynamic_cast<IKeyframeChannel*>(ref.get());
            record.channels.emplace_back(channel);
            if (channel)
                channel->addListener(layer);
        }
    }
    return true;
}

void IAnimLayer::Playback::collectClips(IAnimLayer& layer) {
    forgetClips(layer);
    dirty = false;
    const ::base::AttribArray* actions = layer.findArray(names::actions);
    if (!actions)
        return;
    for (::base::Attribute* item : actions->items()) {
        const ::base::AttribMap* action = item->asMap();
        Clip record;
        if (!action || !readAction(layer, *action, record))
            continue;
        outputCount += std::uint32_t(record.channels.size());
        clips.push_back(std::move(record));
    }
    rows.reset(new Row[outputCount]);
    std::uint32_t output = 0;
    for (const Clip& clip : clips)
        for (const auto& channel : clip.channels)
            rows[output++].channel = channel.get();
}

void IAnimLayer::Playback::growOutputs(IAnimLayer& layer, ::base::AttribArray& outputs,
                                       std::uint32_t count) {
    while (outputs.size() < count) {
        // Placeholder until the channel's value type is known.
        auto* hole = new ::base::AttribMap(layer.attribFactory());
        hole->setFlag(::base::Attribute::flagNoWatch);
        outputs.append(hole);
    }
}

void IAnimLayer::Playback::play(const IAnimLayer& layer, ::base::AttribArray& outputs) {
    // Rows are fetched two steps ahead: first their own lines, then what
    // they point at, so that the reads of many channels overlap.
    constexpr std::uint32_t ahead = 4;
    std::uint32_t output = 0;
    for (const Clip& clip : clips) {
        const TimeCode local = localTime(lastTime, clip.playAt, clip.playSpeed);
        for (std::uint32_t j = 0; j < clip.channels.size(); ++j, ++output) {
            if (output + 2 * ahead < outputCount)
                __builtin_prefetch(&rows[output + 2 * ahead]);
            if (output + ahead < outputCount)
                rows[output + ahead].prefetch();
            Row& row = rows[output];
            if (row.quick && row.seen == ::base::changeCount() &&
                channelTypes[row.type].quick(row, local))
                continue;
            if (row.type != noType && row.curve.live(0))
                channelTypes[row.type].play(row, row.curve.entries, local, outputs, output);
            else
                bind(layer, clip, j, row, local, outputs, output);
        }
    }
}

void IAnimLayer::Playback::bind(const IAnimLayer& layer, const Clip& clip, std::uint32_t index,
                                Row& row, TimeCode local, ::base::AttribArray& outputs,
                                std::uint32_t output) {
    row.type = noType;
    row.quick = false;
    const IKeyframeChannel* channel = row.channel;
    if (!channel) {
        ::base::logFormatted(::base::logScene, ::base::logWarning,
                             "animLayer |{}| Animation clip '{}' has no channel at index {}! "
                             "Skipping calculation.",
                             layer.name(), clip.clip->name(), index);
        return;
    }
    const ::base::AttribArray* curves = channel->findArray(names::curves);
    if (!curves || curves->size() == 0) {
        ::base::logFormatted(::base::logScene, ::base::logWarning,
                             "animLayer |{}| Animation clip '{}' has no keyframe assigned for "
                             "channel at index {}! Skipping calculation.",
                             layer.name(), clip.clip->name(), index);
        return;
    }
    const ::base::AttribMap* curve = curves->item(0)->asMap();
    const ::base::Attribute* values =
        curve ? followed(curve->findInherited(names::values)) : nullptr;
    if (!values) {
        ::base::logFormatted(::base::logScene, ::base::logWarning,
                             "animLayer |{}| Keyframe '{}' has no valid data! Skipping "
                             "calculation.",
                             layer.name(), channel->name());
        return;
    }
    const ::base::name_id type = values->typeName();
    std::uint8_t found = noType;
    for (std::uint8_t i = 0; i < std::size(channelTypes); ++i)
        if (channelTypes[i].arrayName() == type)
            found = i;
    if (found == noType) {
        ::base::logFormatted(::base::logScene, ::base::logWarning,
                             "animLayer |{}| Keyframe '{}' has unknown type! Skipping "
                             "calculation.",
                             layer.name(), channel->name());
        return;
    }
    Resolved entries;
    if (!findEntries(*channel, 0, &row.curve, entries))
        return;
    row.type = found;
    channelTypes[found].play(row, entries, local, outputs, output);
}

IAnimLayer::IAnimLayer(::base::IPluginDesc* descriptor, ::base::PluginFactory* factory,
                       std::uint32_t id)
    : ::base::IPlugin(descriptor, factory, id), m_playback(new Playback) {}

IAnimLayer::~IAnimLayer() {
    delete m_playback;
}

void IAnimLayer::pluginChanged(::base::IPlugin&, ::base::name_id, std::uint32_t, std::uint64_t) {
    m_playback->dirty = true;
}

void IAnimLayer::attributeChanged(::base::name_id name, ::base::Attribute* attribute,
                                  std::uint32_t flags) {
    // A new time is only played; the clips and their table stay.
    if (name != names::time)
        m_playback->dirty = true;
    ::base::IPlugin::attributeChanged(name, attribute, flags);
}

void IAnimLayer::refreshPath(::base::AttribPath& path, ::base::name_id) {
    // Only reads of the outputs are answered by playing.
    if (path.size() < 2 || path[1].name != names::outputs || m_playback->running)
        return;
    const TimeCode* time = findAttribute<TimeCode>(names::time);
    if (m_playback->dirty || !m_playback->evaluated || !time || *time != m_playback->lastTime)
        evaluate();
}

void IAnimLayer::evaluate() {
    Playback& p = *m_playback;
    if (p.running)
        return;
    p.running = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{p.running};

    if (p.dirty)
        p.collectClips(*this);
    const TimeCode* time = findAttribute<TimeCode>(names::time);
    if (!time) {
        ::base::logFormatted(::base::logScene, ::base::logWarning,
                             "animLayer |{}| is missing time attribute!", name());
        return;
    }
    p.lastTime = *time;
    p.evaluated = true;

    ::base::AttribArray* outputs = arrayAttribute(names::outputs);
    if (!outputs)
        return;
    Playback::growOutputs(*this, *outputs, p.outputCount);
    p.play(*this, *outputs);
}

} // namespace scene
