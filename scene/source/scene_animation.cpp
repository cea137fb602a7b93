// Keyframe evaluation and layer playback.
//
// One algorithm serves all eleven value types: a value is loaded as N
// components of its computation scalar (float for int and the float types,
// double for the double types), interpolated component-wise (quaternions by
// slerp in linear segments) and stored back.
#include "scene_animation_curve.h"
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace scene {

namespace {

using ::base::TimeCode;
using namespace anim;

// The curve's entries, found in one pass over the map (a per-name lookup
// would cost a binary search each, on the hottest path of playback).
struct CurveEntries {
    // Each field points at the curve's entry of that name with one link already followed, or is
    // null when the curve has no such entry.
    const ::base::Attribute* times = nullptr;
    const ::base::Attribute* values = nullptr;
    const ::base::Attribute* interpolation = nullptr;
    const ::base::Attribute* pre = nullptr;
    const ::base::Attribute* post = nullptr;
    const ::base::Attribute* tangents = nullptr;
    const ::base::Attribute* weights = nullptr;
    const ::base::Attribute* tension = nullptr;
    const ::base::Attribute* tightness = nullptr;
};

// Returns the nine entries a curve evaluation reads. A map with a base goes through nine inherited
// lookups; any other map takes a single pass over its own entries, skipping names outside the
// nine.
CurveEntries curveEntries(const ::base::AttribMap& curve) {
    CurveEntries e;
    // A map with a base may take entries from it, so its own entry list is not the whole curve.
    if (curve.base()) {
        // Inherited entries: the map's own lookup knows the rules.
        auto find = [&](::base::name_id n) { return followed(curve.findInherited(n)); };
        e = {find(names::times),
             find(names::values),
             find(names::interpolation),
             find(names::preExtrapolation),
             find(names::postExtrapolation),
             find(names::tangents),
             find(names::weights),
             find(names::tension),
             find(names::tightness)};
        return e;
    }
    // Any entry whose name is not one of the nine is passed over.
    for (const auto& [n, a] : curve.entries()) {
        const ::base::Attribute* v = followed(a);
        if (n == names::times)
            e.times = v;
        else if (n == names::values)
            e.values = v;
        else if (n == names::interpolation)
            e.interpolation = v;
        else if (n == names::preExtrapolation)
            e.pre = v;
        else if (n == names::postExtrapolation)
            e.post = v;
        else if (n == names::tangents)
            e.tangents = v;
        else if (n == names::weights)
            e.weights = v;
        else if (n == names::tension)
            e.tension = v;
        else if (n == names::tightness)
            e.tightness = v;
    }
    return e;
}

template <class T>
const ::base::ArrayOf<T>* arrayOf(const ::base::Attribute* a) {
    // The type name is checked before the cast, so an entry of another type reads as null, just
    // like an absent one.
    if (!a || a->typeName() != ::base::TypeTraits<T>::n_array_name)
        return nullptr;
    return static_cast<const ::base::ArrayOf<T>*>(a->data());
}

template <class T>
const T* scalarData(const ::base::Attribute* a) {
    return a && a->typeName() == ::base::TypeTraits<T>::n_name ? static_cast<const T*>(a->data())
                                                               : nullptr;
}

// Turns found entries into typed storage pointers. Wrong-typed entries become null, except
// 'values', whose type is kept for takeKeys to check against the requested type.
Resolved resolve(const CurveEntries& e) {
    Resolved r;
    r.pre = scalarData<std::uint8_t>(e.pre);
    r.post = scalarData<std::uint8_t>(e.post);
    r.tension = scalarData<float>(e.tension);
    r.tightness = scalarData<float>(e.tightness);
    // The interpolation is either one mode for every key or an array of one mode per key. The
    // array is looked for only when the scalar is not there.
    r.mode = scalarData<std::uint8_t>(e.interpolation);
    if (!r.mode)
        r.modes = arrayOf<std::uint8_t>(e.interpolation);
    // Times are kept only as an array of TimeCode. They are kept as the typed vector so its change
    // stamp can key the ascending verdict in timesAscending.
    if (arrayOf<TimeCode>(e.times))
        r.times = static_cast<const ::base::TypedVectorAttribute<TimeCode>*>(e.times);
    if (e.values) {
        r.values = e.values->data();
        r.valuesType = e.values->typeName();
    }
    r.tangents = arrayOf<float>(e.tangents);
    r.weights = arrayOf<float>(e.weights);
    // This records that weights exist even when their type is wrong, so takeTangents can warn
    // instead of silently ignoring them.
    r.weightsPresent = e.weights != nullptr;
    return r;
}

// Follows the links from the channel's (possibly inherited) "curves" entry to its array, then to
// item 'index', then to that item's map. Returns null at the first step that fails or when the
// index is out of range.
const ::base::AttribMap* curveMap(const ::base::AttribMap& channel, std::uint32_t index) {
    const ::base::Attribute* curves = followed(channel.findInherited(names::curves));
    if (!curves)
        return nullptr;
    ::base::AttribArray* list = const_cast<::base::Attribute*>(curves)->asArray();
    if (!list || index >= list->size())
        return nullptr;
    const ::base::Attribute* item = followed(list->item(index));
    return item ? const_cast<::base::Attribute*>(item)->asMap() : nullptr;
}

} // namespace

namespace anim {

// Follows one link only: whatever resolve returns is handed back as it is.
const ::base::Attribute* followed(const ::base::Attribute* a) {
    if (a)
        if (::base::AttribLink* link = const_cast<::base::Attribute*>(a)->asLink())
            return link->resolve();
    return a;
}

// The channel's name fills the text's "{}" placeholder.
void channelLog(int level, const char* text, const ::base::IPlugin& channel) {
    ::base::logFormatted(::base::logScene, level, text, channel.name());
}

} // namespace anim

// The channel owns its memo through a raw pointer, which the destructor deletes.
IKeyframeChannel::IKeyframeChannel(::base::IPluginDesc* descriptor, ::base::PluginFactory* factory,
                                   std::uint32_t id)
    : ::base::IPlugin(descriptor, factory, id), m_memo(new Memo) {}

IKeyframeChannel::~IKeyframeChannel() {
    delete m_memo;
}

// Any change to the channel drops every remembered curve. If an evaluation holds the memo at that
// moment, the clear is skipped, and each curve's own checks in live are left to find stale
// entries. The clear runs before the base handler does.
void IKeyframeChannel::attributeChanged(::base::name_id name, ::base::Attribute* attribute,
                                        std::uint32_t flags) {
    if (!m_memo->busy.test_and_set(std::memory_order_acquire)) {
        m_memo->clear();
        m_memo->busy.clear(std::memory_order_release);
    }
    ::base::IPlugin::attributeChanged(name, attribute, flags);
}

namespace {

// Holds the memo for one evaluation; not owning it means bypassing it.
class MemoGuard {
public:
    // test_and_set returns the earlier state, so only the first holder owns the memo. A concurrent
    // or nested evaluation gets false and runs without the memo.
    explicit MemoGuard(IKeyframeChannel::Memo& memo)
        : m_memo(memo), m_owned(!memo.busy.test_and_set(std::memory_order_acquire)) {}
    ~MemoGuard() {
        if (m_owned)
            m_memo.busy.clear(std::memory_order_release);
    }
    MemoGuard(const MemoGuard&) = delete;
    MemoGuard& operator=(const MemoGuard&) = delete;
    explicit operator bool() const { return m_owned; }

private:
    IKeyframeChannel::Memo& m_memo;
    bool m_owned;
};

// Takes the entries of the channel's own curve 'index' into 'c' when they can
// be watched: no links or inheritance on the way, whose targets could change
// elsewhere.
void resolveCurve(IKeyframeChannel::Memo::Curve& c, const IKeyframeChannel& channel,
                  std::uint32_t index, const Resolved& found) {
    // Forgetting first means any early return below leaves the curve unresolved and holding no
    // watches.
    c.forget();
    // Only the channel's own "curves" is looked at, unlike curveMap, which also takes inherited
    // ones. Inherited or linked curves are therefore found afresh on every call.
    const ::base::Attribute* own = channel.findEntry(names::curves);
    const ::base::AttribArray* list = own && !const_cast<::base::Attribute*>(own)->asLink()
                                          ? const_cast<::base::Attribute*>(own)->asArray()
                                          : nullptr;
    ::base::Attribute* item = list ? list->item(index) : nullptr;
    const ::base::AttribMap* map = item && !item->asLink() ? item->asMap() : nullptr;
    // The limit matches the node array: 16 entries plus the list and the map make 18 watches,
    // which is maxWatched + 2.
    if (!map || map->base() || map->entries().size() > IKeyframeChannel::Memo::maxWatched)
        return;
    // A linked entry's target could be replaced without any watched attribute changing, so the
    // curve is not remembered.
    for (const auto& entry : map->entries())
        if (entry.second->asLink())
            return;
    // addWatch can refuse. The && stops at the first refusal, and forget then removes the watches
    // already added.
    bool watched = c.watch(list) && c.watch(map);
    for (const auto& entry : map->entries())
        watched = watched && c.watch(entry.second);
    if (!watched) {
        c.forget();
        return;
    }
    c.list = list;
    c.map = map;
    c.entryCount = map->entries().size();
    c.entries = found;
    c.resolved = true;
    // Recording the change count lets live answer true at once until that count moves.
    c.seen = ::base::changeCount();
}

} // namespace

namespace anim {

// The curve's entries found afresh, taken into 'keep' when given (see
// resolveCurve); false when the channel has no curve 'index'.
bool findEntries(const IKeyframeChannel& channel, std::uint32_t index, MemoCurve* keep,
                 Resolved& r) {
    const ::base::AttribMap* curve = curveMap(channel, index);
    if (!curve)
        return false;
    r = resolve(curveEntries(*curve));
    if (keep)
        resolveCurve(*keep, channel, index, r);
    return true;
}

// Ascending check of 'times' for curve 'c', done once per storage. Answers
// false (after logging once) for a curve whose times go backwards.
bool timesAscending(IKeyframeChannel::Memo::Curve* c, const IKeyframeChannel& channel,
                    const TimeCode* times, std::size_t n, std::uint64_t stamp) {
    // Equal neighbours count as ascending: {0, 1, 1, 2} passes, while {0, 2, 1} fails at i = 2.
    auto scan = [&] {
        for (std::size_t i = 1; i < n; ++i)
            if (times[i] < times[i - 1])
                return false;
        return true;
    };
    // Without a memo the scan runs on every call and nothing is logged.
    if (!c)
        return scan();
    // The verdict is only recomputed when the storage, the size or the stamp differ, so a bad
    // curve is logged once per storage. The hint goes back to 0 because the segment it named may
    // no longer exist.
    if (c->times != times || c->count != n || c->stamp != stamp) {
        c->times = times;
        c->count = n;
        c->stamp = stamp;
        c->hint = 0;
        c->ascending = scan();
        if (!c->ascending)
            channelLog(::base::logError,
                       "keyframeChannel |{}| The 'times' attribute is not in ascending order!",
                       channel);
    }
    return c->ascending;
}

} // namespace anim

template <class T>
T IKeyframeChannel::computeValue(std::uint32_t curveIndex, TimeCode time) const {
    // While the guard holds the memo, a live memo curve supplies the entries. Otherwise they are
    // found afresh and, when possible, remembered for the next call.
    const MemoGuard guard(*m_memo);
    Memo::Curve* memo = guard ? m_memo->find(curveIndex) : nullptr;
    if (memo)
        memo->prefetch(); // while the check below runs
    const Resolved* entries = memo && memo->live(curveIndex) ? &memo->entries : nullptr;
    Resolved found;
    if (!entries) {
        // Only curves that exist get a memo.
        if (guard && curveMap(*this, curveIndex))
            memo = &m_memo->at(curveIndex);
        // A channel without curve 'index' evaluates to the value-initialised T.
        if (!findEntries(*this, curveIndex, memo, found))
            return T{};
        entries = &found;
    }
    return evaluateEntries<T>(*this, *entries, memo, time);
}

// The mode of a curve or key that is not one of the four.
[[noreturn]] void anim::throwMode() {
    // __LINE__ records where the throw happened.
    throw ::base::switch_exception("scene_animation", __LINE__,
                                   "scene::IKeyframeChannel::computeValue");
}

// ---- Key setting ----

template <class T>
bool IKeyframeChannel::setKey(std::uint32_t curveIndex, TimeCode time, const T& value) {
    // Inserts a key at 'time', or replaces the value of a key already at that time. Values and
    // times must both be absent or both be arrays of the right type with equal sizes.
    const ::base::AttribArray* curves = findArray(names::curves);
    if (!curves || curves->size() == 0) {
        channelLog(::base::logError, "keyframeChannel |{}| Trying to set a key without any curves!",
                   *this);
        return false;
    }
    ::base::AttribMap* curve =
        curveIndex < curves->size() ? curves->item(curveIndex)->asMap() : nullptr;
    const ::base::Attribute* v = curve ? curve->findEntry(names::values) : nullptr;
    const ::base::Attribute* t = curve ? curve->findEntry(names::times) : nullptr;
    const bool fits = curve && (!v || v->typeName() == ::base::TypeTraits<T>::n_array_name) &&
                      (!t || t->typeName() == ::base::TypeTraits<TimeCode>::n_array_name) &&
                      (v ? v->size() : 0) == (t ? t->size() : 0);
    if (!fits) {
        channelLog(::base::logError,
                   "keyframeChannel |{}| Wrong number of components in the curve!", *this);
        return false;
    }
    auto& times = curve->vecAttribute<TimeCode>(names::times)->items();
    auto& values = curve->vecAttribute<T>(names::values)->items();
    // lower_bound relies on ascending times. With times {0, 10, 20}, a time of 10 gives k = 1 and
    // replaces that value, while a time of 15 gives k = 2 and inserts before 20.
    const auto at = std::lower_bound(times.begin(), times.end(), time);
    const std::size_t k = std::size_t(at - times.begin());
    if (at != times.end() && *at == time) {
        values[k] = value;
    } else {
        times.insert(at, time);
        values.insert(values.begin() + std::ptrdiff_t(k), value);
        // Per-key companions keep their pairing with the keys.
        if (auto* modes = curve->findEntry(names::interpolation);
            modes && modes->typeName() == ::base::TypeTraits<std::uint8_t>::n_array_name) {
            auto& m = *static_cast<::base::ArrayOf<std::uint8_t>*>(modes->data());
            // A per-key mode array is grown only when it held exactly one mode per key. The new
            // key copies the mode of the key before it, or takes 1 when it becomes the first key.
            if (m.size() + 1 == times.size())
                m.insert(m.begin() + std::ptrdiff_t(k), k ? m[k - 1] : std::uint8_t(1));
        }
        for (::base::name_id n : {names::tangents, names::weights})
            if (auto* pairs = curve->findEntry(n);
                pairs && pairs->typeName() == ::base::TypeTraits<float>::n_array_name) {
                auto& p = *static_cast<::base::ArrayOf<float>*>(pairs->data());
                // Tangents and weights hold two floats per key; 'times' has already grown, so "+
                // 2" tests for the old count. New weights are 1/3 and new tangents 0.
                if (p.size() + 2 == 2 * times.size()) {
                    const float fill = n == names::weights ? 1.0f / 3.0f : 0.0f;
                    p.insert(p.begin() + std::ptrdiff_t(2 * k), {fill, fill});
                }
            }
    }
    // The remembered verdict and hint may describe the old keys, so they are dropped. When another
    // evaluation holds the memo, this step is skipped.
    if (const MemoGuard guard(*m_memo); guard)
        if (Memo::Curve* memo = m_memo->find(curveIndex))
            memo->reset();
    return true;
}

// Instantiates evaluation and key setting for each type listed in SCENE_CHANNEL_TYPES, because the
// template bodies exist only in this file.
#define SCENE_CHANNEL_TYPE(T)                                                                      \
    template T IKeyframeChannel::computeValue<T>(std::uint32_t, TimeCode) const;                   \
    template bool IKeyframeChannel::setKey<T>(std::uint32_t, TimeCode, const T&);
SCENE_CHANNEL_TYPES(SCENE_CHANNEL_TYPE)
#undef SCENE_CHANNEL_TYPE

} // namespace scene
