// Keyframe channels' private parts shared by the channel's own evaluation and
// a layer's playback table: the resolved entries of a curve, the per-curve
// memo that remembers them and the evaluation over them.
#pragma once

#include "scene_animation_math.h"
#include <scene_assimp/scene/scene_interfaces.h>

#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_log.h>

#include <atomic>
#include <memory>

namespace scene {

namespace anim {

// The typed storage behind a curve's entries (null where an entry is absent
// or of another type), as the evaluation reads it.
struct Resolved {
    const std::uint8_t* pre = nullptr;
    const std::uint8_t* post = nullptr;
    const std::uint8_t* mode = nullptr;
    const float* tension = nullptr;
    const float* tightness = nullptr;
    const ::base::ArrayOf<std::uint8_t>* modes = nullptr;
    const ::base::TypedVectorAttribute<TimeCode>* times = nullptr; // its stamp keys the verdict
    const void* values = nullptr;                                  // an ArrayOf of 'valuesType'
    ::base::name_id valuesType;                                    // empty without values
    const ::base::ArrayOf<float>* tangents = nullptr;
    const ::base::ArrayOf<float>* weights = nullptr;
    bool weightsPresent = false;
};

// An attribute, or the one its link leads to.
const ::base::Attribute* followed(const ::base::Attribute* a);
void channelLog(int level, const char* text, const ::base::IPlugin& channel);

} // namespace anim

// ---- Per-curve memo ----

// The busy flag and curve 0's verdict, hint and checks come first: playback
// of many channels reads few cache lines per evaluation.
struct IKeyframeChannel::Memo {
    // Entries of a curve map beyond this many are not worth resolving ahead.
    static constexpr std::size_t maxWatched = 16;

    // Evaluation is a read: two threads may evaluate one channel. The memo is
    // only an accelerator, so a busy memo is simply bypassed.
    std::atomic_flag busy = ATOMIC_FLAG_INIT;

    struct Curve : ::base::NonCopyable {
        // The curve's entries as last found, kept while playback reads the
        // same curve again and again. While the process's change count
        // (base::changeCount) stays where it was when they were last
        // confirmed, they are the curve's and alive. Once it moves, the deep
        // check runs: every attribute taken here carries a watch node, which
        // its destructor nulls; together with the list slot and the entry
        // count this catches any replacement, removal, insertion or addition.
        // Single values, array storage and sizes are read afresh each time.
        bool resolved = false;
        bool ascending = true;
        std::uint32_t nodeCount = 0;
        std::uint32_t hint = 0;
        std::uint64_t seen = 0; // the change count at the last confirmation
        // What the order verdict belongs to: storage, size and the array's
        // change stamp.
        const void* times = nullptr;
        std::size_t count = 0;
        std::uint64_t stamp = 0;
        // Where the keys around the hint were last read: fetched ahead while
        // the checks run. Only ever prefetched, never read, as they may be
        // stale.
        const void* nearTimes = nullptr;
        const void* nearValues = nullptr;
        anim::Resolved entries;
        // Read by the deep check only.
        const ::base::AttribArray* list = nullptr;
        const ::base::AttribMap* map = nullptr;
        std::size_t entryCount = 0;
        ::base::WatchNode nodes[maxWatched + 2];

        ~Curve() { forget(); }

        void forget() {
            for (std::uint32_t i = 0; i < nodeCount; ++i)
                if (::base::Attribute* watched = nodes[i].watched)
                    watched->removeWatch(nodes[i]);
            nodeCount = 0;
            resolved = false;
        }
        void reset() {
            forget();
            times = nullptr;
            count = 0;
            ascending = true;
            hint = 0;
            nearTimes = nearValues = nullptr;
        }
        bool watch(const ::base::Attribute* a) {
            ::base::WatchNode& node = nodes[nodeCount];
            node.owner = this;
            if (!const_cast<::base::Attribute*>(a)->addWatch(node))
                return false;
            ++nodeCount;
            return true;
        }
        // Whether the entries found earlier are still the curve's.
        bool live(std::uint32_t index) {
            if (!resolved)
                return false;
            const std::uint64_t now = ::base::changeCount();
            if (seen == now)
                return true;
            for (std::uint32_t i = 0; i < nodeCount; ++i)
                if (!nodes[i].watched)
                    return false;
            if (list->item(index) != map || map->entries().size() != entryCount || map->base())
                return false;
            seen = now;
            return true;
        }
        // What the next evaluation reads beyond this memo.
        void prefetch() const {
            __builtin_prefetch(nearTimes);
            __builtin_prefetch(nearValues);
            __builtin_prefetch(entries.times);
            __builtin_prefetch(entries.values);
        }
    };

    // Curve 0 lives here, the others (rarely more than a few) apart: watch
    // nodes must not move.
    Curve first;
    ::base::vector<std::unique_ptr<Curve>> more;

    Curve* find(std::uint32_t index) {
        if (index == 0)
            return &first;
        return index <= more.size() ? more[index - 1].get() : nullptr;
    }
    Curve& at(std::uint32_t index) {
        if (index == 0)
            return first;
        while (more.size() < index)
            more.push_back(std::make_unique<Curve>());
        return *more[index - 1];
    }
    void clear() {
        first.reset();
        more.clear();
    }
};

namespace anim {

using MemoCurve = IKeyframeChannel::Memo::Curve;

// The curve's entries found afresh, taken into 'keep' when given (see
// resolveCurve); false when the channel has no curve 'index'.
bool findEntries(const IKeyframeChannel& channel, std::uint32_t index, MemoCurve* keep,
                 Resolved& r);
// Ascending check of 'times' for curve 'c', done again when the storage, the
// size or the array's change stamp differ. Answers false (after logging once)
// for a curve whose times go backwards.
bool timesAscending(IKeyframeChannel::Memo::Curve* c, const IKeyframeChannel& channel,
                    const TimeCode* times, std::size_t n, std::uint64_t stamp);

// The curve's single-value settings; absent ones keep their defaults.
template <class T>
void takeSettings(const Resolved& r, Curve<T>& c) {
    if (r.pre)
        c.pre = *r.pre;
    if (r.post)
        c.post = *r.post;
    if (r.tension)
        c.tension = *r.tension;
    if (r.tightness)
        c.tightness = *r.tightness;
    if (r.mode) {
        c.mode = *r.mode;
    } else if (r.modes) {
        c.modes = r.modes->data();
        c.modeCount = r.modes->size();
    }
}

// The keys into 'c'. False when there is nothing to interpolate: 'answer'
// then holds the value (the only key's, or zero for bad data, logged).
template <class T>
bool takeKeys(const IKeyframeChannel& channel, const Resolved& r, Curve<T>& c, T& answer) {
    answer = T{};
    if (r.values && r.valuesType != ::base::TypeTraits<T>::n_array_name) {
        channelLog(::base::logError, "keyframeChannel |{}| Incompatible 'values' type!", channel);
        return false;
    }
    const auto* values = static_cast<const ::base::ArrayOf<T>*>(r.values);
    const auto* times = r.times ? &r.times->items() : nullptr;
    const char* problem = nullptr;
    if (!values || values->empty())
        problem = "keyframeChannel |{}| Empty 'values' attribute detected!";
    else if (values->size() == 1)
        answer = (*values)[0];
    else if (!times || times->empty())
        problem = "keyframeChannel |{}| Empty 'times' attribute detected!";
    else if (times->size() != values->size())
        problem = "keyframeChannel |{}| Different number of 'keys' and 'values' detected!";
    else {
        c.times = times->data();
        c.values = values->data();
        c.n = values->size();
        return true;
    }
    if (problem)
        channelLog(::base::logError, problem, channel);
    return false;
}

// The Bezier tangents (and weights) of a curve that uses them, or the
// linear fallback when they do not fit the keys.
template <class T>
void takeTangents(const IKeyframeChannel& channel, const Resolved& r, Curve<T>& c) {
    if (!c.usesBezier())
        return;
    const auto* tangents = r.tangents;
    if (!tangents || tangents->size() != 2 * c.n) {
        channelLog(::base::logWarning,
                   "keyframeChannel |{}| Missing or wrong tangents provided for the Bezier "
                   "curve! Falling back to linear interpolation!",
                   channel);
        c.bezierFallback = true;
        return;
    }
    c.tangents = tangents->data();
    if (r.weights && r.weights->size() == tangents->size())
        c.weights = r.weights->data();
    else if (r.weightsPresent)
        channelLog(::base::logWarning,
                   "keyframeChannel |{}| Invalid tangent weights provided for the Bezier "
                   "curve! The curve will not work properly!",
                   channel);
}

// The curve with entries 'r' at 'time'. 'memo', when given, keeps the order
// verdict and the segment found, and learns where the next call will read.
template <class T>
[[gnu::always_inline]] inline T evaluateEntries(const IKeyframeChannel& channel, const Resolved& r,
                                                MemoCurve* memo, TimeCode time) {
    Curve<T> c;
    takeSettings(r, c);
    T answer;
    if (!takeKeys(channel, r, c, answer))
        return answer;
    takeTangents(channel, r, c);
    if (!timesAscending(memo, channel, c.times, c.n, r.times->changeStamp()))
        return T{};
    c.hint = memo ? memo->hint : 0;
    answer = evaluateCurve(c, time);
    if (memo) {
        memo->hint = c.hint;
        memo->nearTimes = c.times + c.hint;
        memo->nearValues = c.values + c.hint;
    }
    return answer;
}

} // namespace anim

} // namespace scene
