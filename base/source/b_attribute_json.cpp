// The JSON form of values and of their typed vectors.
#include "b_attribute_json_internal.h"
#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_attribute.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace base {

using namespace attribute_json;

namespace {

// ---- Scalars ------------------------------------------------------------------------

template <class C>
bool writeScalar(DataWriter& w, const C& v) {
    // Picks the writer call by exact type. Any remaining signed type is written as Int32 and any
    // remaining unsigned one as UInt32, which widens narrower integers.
    if constexpr (std::is_same_v<C, bool>)
        return w.writeBool(v);
    else if constexpr (std::is_same_v<C, float>)
        return w.writeFloat(v);
    else if constexpr (std::is_same_v<C, double>)
        return w.writeDouble(v);
    else if constexpr (std::is_same_v<C, std::int64_t>)
        return w.writeInt64(v);
    else if constexpr (std::is_same_v<C, std::uint64_t>)
        return w.writeUInt64(v);
    else if constexpr (std::is_signed_v<C>)
        return w.writeInt32(v);
    else
        return w.writeUInt32(v);
}

template <class C>
bool readScalar(DataReader& r, C& v) {
    // Integers are read at 64-bit width and range-checked against C, so a document value of 300
    // read into a uint8_t fails instead of wrapping to 44.
    if constexpr (std::is_same_v<C, bool>) {
        return r.readBool(v);
    } else if constexpr (std::is_same_v<C, float>) {
        return r.readFloat(v);
    } else if constexpr (std::is_same_v<C, double>) {
        return r.readDouble(v);
    } else if constexpr (std::is_signed_v<C>) {
        std::int64_t n;
        if (!r.readInt64(n) || n < std::numeric_limits<C>::min() ||
            n > std::numeric_limits<C>::max())
            return false;
        v = C(n);
        return true;
    } else {
        std::uint64_t n;
        if (!r.readUInt64(n) || n > std::numeric_limits<C>::max())
            return false;
        v = C(n);
        return true;
    }
}

template <class T>
constexpr std::uint32_t componentCount() {
    // Expands the fields ValueFields exposes for T into a pack and counts them. Being constexpr,
    // the count can size arrays and serve in static conditions.
    T v{};
    return ValueFields<T>::apply(v, [](auto&... c) { return std::uint32_t(sizeof...(c)); });
}

} // namespace

// ---- References ---------------------------------------------------------------------

namespace attribute_json {

bool writeReference(DataWriter& w, std::uint32_t id) {
    // noId is written as null. An id with a known name is written as that name, and otherwise as
    // the bare number.
    if (id == noId)
        return w.writeNull();
    const std::string_view name = w.resolveStringId(id);
    return name.empty() ? w.writeUInt32(id) : w.writeString(name);
}

bool readReference(DataReader& r, std::uint32_t& id, IPlugin*& object) {
    object = nullptr;
    // null reads as noId with no object.
    if (r.readNull()) {
        id = noId;
        return true;
    }
    std::uint64_t number;
    if (r.readUInt64(number)) {
        // A number beyond 32 bits fails the read. A number in the reserved range is accepted but
        // read as noId.
        if (number > 0xFFFFFFFFu)
            return false;
        // The reserved range belongs to resolvers, never to a document.
        id = number < DataReaderResolveStringId::firstReservedId ? std::uint32_t(number) : noId;
    } else {
        // Taken before the string is read, so the warning names the line where the reference
        // starts.
        const std::uint32_t line = r.line();
        string name;
        if (!r.readString(name))
            return false;
        id = r.resolveStringId(name);
        // An unknown name only produces a warning: the read still succeeds, with noId and a null
        // object.
        if (id == noId)
            logFormatted(logSystem, logWarning,
                         "json parser {}({})| Unable to find plugin with name '{}'!",
                         r.streamName(), line, name);
    }
    if (id != noId)
        object = r.resolver().plugin(id);
    return true;
}

} // namespace attribute_json

namespace {

// The number type of a value written as 'width' numbers of one type laid out
// in order (void for other values), for the JSON writer's bulk path.
struct FirstField {
    // Hands back the first field, so its type can be taken with decltype.
    template <class F, class... R>
    F& operator()(F& first, R&...) const {
        return first;
    }
};
// Its return type says at compile time whether every field has the same type as the first.
struct FieldsAlike {
    template <class F, class... R>
    std::bool_constant<(std::is_same_v<F, R> && ...)> operator()(F&, R&...) const {
        return {};
    }
};

template <class T>
auto bulkNumber() {
    // Each of the four number types is its own bulk number. A compound qualifies only when all its
    // fields share one type and it has no padding, which means sizeof equals the count times the
    // field size. Nested compounds reduce through the recursion, so three floats in 12 bytes give
    // float. Every other type, bool and 64-bit integers included, gives void.
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t>) {
        return std::type_identity<T>{};
    } else if constexpr (CompoundValue<T>) {
        using First =
            std::remove_cvref_t<decltype(ValueFields<T>::apply(std::declval<T&>(), FirstField{}))>;
        using Alike = decltype(ValueFields<T>::apply(std::declval<T&>(), FieldsAlike{}));
        if constexpr (Alike::value && sizeof(T) == componentCount<T>() * sizeof(First))
            return bulkNumber<First>();
        else
            return std::type_identity<void>{};
    } else {
        return std::type_identity<void>{};
    }
}

template <class T>
using BulkNumber = typename decltype(bulkNumber<T>())::type;

// Fresh memory about to be written whole: its pages are made in one call
// rather than one fault each, which costs a large array more than its
// numbers (where the system can; else the faults come as before).
void populatePages(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Rounds the start up and the end down to 4096-byte pages, so only whole pages inside the
    // block are touched. For example, a block at 0x1010 of 0x300000 bytes covers 0x2000 to
    // 0x301000. Ranges of 1 MiB or less are left to fault normally.
    constexpr std::uintptr_t page = 4096;
    const auto first = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (last > first + (std::uintptr_t(1) << 20))
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Whether the fields of T, in the order they are written, are its memory in
// order (a quaternion writes w first, and is not).
template <class T>
bool fieldsInMemoryOrder() {
    using N = BulkNumber<T>;
    // Computed once per T. The fields are numbered 1, 2, 3… in write order, and the bytes are
    // compared with 1, 2, 3… laid out in memory. Any type whose write order differs from its
    // layout fails the comparison.
    static const bool inOrder = [] {
        T value{};
        N expected[componentCount<T>()];
        int next = 0;
        ValueFields<T>::apply(value, [&](auto&... c) { ((c = N(++next)), ...); });
        for (int i = 0; i < next; ++i)
            expected[i] = N(i + 1);
        return std::memcmp(&value, expected, sizeof(T)) == 0;
    }();
    return inOrder;
}

} // namespace

// ---- ValueJson ------------------------------------------------------------------------

template <class T>
bool ValueJson<T>::write(DataWriter& w, const T& value) {
    if constexpr (std::is_same_v<T, string>) {
        return w.writeString(value);
    } else if constexpr (std::is_same_v<T, TimeCode>) {
        return w.writeInt64(value.ticks());
    } else if constexpr (std::is_same_v<T, ref<IPlugin>>) {
        return writeReference(w, value ? value->instanceId() : noId);
    } else if constexpr (CompoundValue<T>) {
        // A compound becomes a JSON array of its fields. The hint is the field count, capped at
        // DataWriter::oneLineHint.
        return w.beginArray(std::min(componentCount<T>(), DataWriter::oneLineHint)) &&
               ValueFields<T>::apply(
                   value, [&](const auto&... c) { return (writeScalar(w, c) && ...); }) &&
               w.endArray();
    } else {
        return writeScalar(w, value);
    }
}

template <class T>
bool ValueJson<T>::read(DataReader& r, T& value) {
    if constexpr (std::is_same_v<T, string>) {
        return r.readString(value);
    } else if constexpr (std::is_same_v<T, TimeCode>) {
        std::int64_t ticks;
        if (!r.readInt64(ticks))
            return false;
        value = TimeCode(ticks);
        return true;
    } else if constexpr (std::is_same_v<T, ref<IPlugin>>) {
        std::uint32_t id;
        IPlugin* object;
        if (!readReference(r, id, object))
            return false;
        value = ref<IPlugin>(object);
        return true;
    } else if constexpr (CompoundValue<T>) {
        // Reads into a copy, so a failure part way through leaves value unchanged.
        T read = value;
        if (!r.beginArray() ||
            !ValueFields<T>::apply(read, [&](auto&... c) { return (readScalar(r, c) && ...); }) ||
            !r.endArray())
            return false;
        value = read;
        return true;
    } else {
        return readScalar(r, value);
    }
}

template <class T>
bool ValueJson<T>::writeItems(DataWriter& w, const TypedVectorAttribute<T>& attribute,
                              std::uint32_t index) {
    const auto& items = attribute.items();
    // A single index writes only that item and fails when the index is out of range.
    if (index != wholeValue)
        return index < items.size() && write(w, attr_detail::itemValue<T>(items[index]));
    if constexpr (!std::is_void_v<BulkNumber<T>>) {
        // The bulk path serves only the JSON writer. Arithmetic items go one number each. Compound
        // items go componentCount numbers each, and only when their memory order matches their
        // write order. Everything else falls through to one array per item below.
        if (auto* json = dynamic_cast<JSONAttrWriter*>(&w)) {
            if constexpr (std::is_arithmetic_v<T>)
                return json->writeNumbers(items.data(), items.size(), 1,
                                          std::uint32_t(items.size()));
            else if (fieldsInMemoryOrder<T>())
                return json->writeNumbers(reinterpret_cast<const BulkNumber<T>*>(items.data()),
                                          items.size(), componentCount<T>(),
                                          std::uint32_t(items.size()));
        }
    }
    if (!w.beginArray(std::uint32_t(items.size())))
        return false;
    for (const auto& item : items)
        if (!write(w, attr_detail::itemValue<T>(item)))
            return false;
    return w.endArray();
}

template <class T>
bool ValueJson<T>::readItems(DataReader& r, TypedVectorAttribute<T>& attribute,
                             std::uint32_t index) {
    auto& items = attribute.items();
    if (index != wholeValue)
        return index < items.size() && read(r, attr_detail::itemValue<T>(items[index]));
    using vector_type = typename TypedVectorAttribute<T>::vector_type;
    if constexpr (!std::is_void_v<BulkNumber<T>>) {
        // The reader collects the numbers; the items are sized once.
        std::uint32_t width = 1;
        if constexpr (!std::is_arithmetic_v<T>)
            width = fieldsInMemoryOrder<T>() ? componentCount<T>() : 0;
        // Width 0, meaning the fields are out of order, skips the bulk reader. The reader hands
        // back all numbers flat, for example 6 floats for two three-float items, and count is
        // their byte size divided by sizeof(T).
        if (auto* json = width ? dynamic_cast<JSONAttrReader*>(&r) : nullptr) {
            std::span<const BulkNumber<T>> numbers;
            if (!json->readNumbers(numbers, width))
                return false;
            // Copied in once, without zeroing the items first.
            const auto* first = reinterpret_cast<const ArrayItem<T>*>(numbers.data());
            const std::size_t count = numbers.size_bytes() / sizeof(T);
            vector_type read;
            // Reserving first gives populatePages the final block before assign writes into it.
            read.reserve(count);
            populatePages(read.data(), numbers.size_bytes());
            read.assign(first, first + count);
            // The items are swapped in only after a successful read, so a failed read leaves the
            // attribute's items untouched.
            items.swap(read);
            return true;
        }
    }
    if (!r.beginArray())
        return false;
    // Grows with what arrives: a document cannot announce a size to reserve.
    vector_type read;
    // endArray answers true at the closing bracket, which ends the loop. A failed item returns
    // before the swap, so the items stay as they were.
    while (!r.endArray()) {
        T item{};
        if (!ValueJson<T>::read(r, item))
            return false;
        read.push_back(std::move(item));
    }
    items.swap(read);
    return true;
}

// Instantiates ValueJson for every type listed by the value and reference type macros. Only the
// first macro argument is used.
#define BASE_INSTANTIATE_JSON(T, label, code) template struct ValueJson<T>;
BASE_VALUE_TYPES(BASE_INSTANTIATE_JSON)
BASE_REFERENCE_TYPES(BASE_INSTANTIATE_JSON)
#undef BASE_INSTANTIATE_JSON

} // namespace base
