// Attribute arrays: items of any attribute type, copies and binary forms.
#include <scene_assimp/base/b_attrib_map.h>

#include "b_attrib_map_internal.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

#include <limits>
#include <memory>

namespace base {

using namespace attrib_map_detail;

namespace {

// read() logs this as an error for every structural failure; an unknown item type is only warned
// about and skipped.
constexpr const char* arrayCorrupt =
    "array attribute: Unable to read the attribute type inside! Probably a corrupted file!";

template <class Range>
std::uint32_t sumBinarySize(const Range& values) {
    // Starts at 4 for the item count and adds each non-null value's binarySize(). Items of 10 and
    // 20 bytes give 34. The sum is clamped to the uint32 maximum rather than wrapping.
    std::uint64_t bytes = 4;
    for (const Attribute* value : values)
        if (value)
            bytes += value->binarySize();
    return std::uint32_t(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

// ---- AttribArray --------------------------------------------------------------

AttribArray::AttribArray(name_id elementClass, AttribFactory* factory)
    : m_elementClass(elementClass), m_factory(factory) {}

AttribArray::~AttribArray() {
    // The array owns its items, so clear() deletes each one.
    clear();
}

name_id AttribArray::typeName() const {
    return arrayTypeName();
}

Attribute* AttribArray::clone() const {
    // Items are deep-cloned through append(), so the copy owns its own items. If a clone or append
    // throws, the unique_ptr frees the partial copy.
    auto copy = std::make_unique<AttribArray>(m_elementClass, m_factory);
    copy->m_flags = m_flags;
    copy->m_items.reserve(m_items.size());
    for (const Attribute* item : m_items)
        copy->append(item->clone());
    return copy.release();
}

void* AttribArray::data(std::uint32_t index) {
    // With wholeValue the answer points to the item vector, the same form that setData() and
    // compare() take with wholeValue.
    if (index == wholeValue)
        return &m_items;
    return item(index);
}

bool AttribArray::removeItem(std::uint32_t index) {
    // An out-of-range index answers false and leaves the array unchanged.
    if (index >= m_items.size())
        return false;
    Attribute* old = m_items[index];
    m_items.erase(m_items.begin() + index);
    delete old;
    noteChange();
    return true;
}

std::uint32_t AttribArray::binarySize() const {
    return sumBinarySize(m_items);
}

bool AttribArray::copyFrom(const Attribute& source, std::uint32_t mode, std::uint32_t) {
    const AttribArray* other = const_cast<Attribute&>(source).asArray();
    // Only another array is accepted, and only with copyValues or copyContents. setData() then
    // deep-clones its items.
    if (!other || !(mode & (copyValues | copyContents)))
        return false;
    setData(&other->m_items, wholeValue);
    return true;
}

bool AttribArray::isMarked() const {
    if (hasFlag(flagMarked))
        return true;
    // Marks are searched recursively, so a marked item anywhere below counts.
    for (const Attribute* item : m_items)
        if (item->isMarked())
            return true;
    return false;
}

void AttribArray::setData(const void* value, std::uint32_t index) {
    // A single item is cloned into place through setItem(), which throws for an index past the
    // end.
    if (index != wholeValue) {
        setItem(index, static_cast<const Attribute*>(value)->clone());
        return;
    }
    const auto& source = *static_cast<const Items*>(value);
    // Assigning the array its own vector does nothing and sends no change note.
    if (&source == &m_items)
        return;
    // Clones are built in a temporary array first, so a throwing clone leaves m_items untouched.
    // After the swap, the temporary's destructor deletes the old items.
    AttribArray copies(m_elementClass, m_factory);
    copies.m_items.reserve(source.size());
    for (const Attribute* item : source)
        copies.append(item->clone());
    m_items.swap(copies.m_items);
    noteChange();
}

int AttribArray::compare(const void* value, std::uint32_t index) const {
    // Items of different types always compare as 1, never -1.
    const auto compareItems = [](const Attribute* a, const Attribute* b) {
        if (a->typeName() != b->typeName())
            return 1;
        return a->compare(b->data(wholeValue), wholeValue);
    };
    if (index != wholeValue) {
        // An index past the end answers -1.
        if (index >= m_items.size())
            return -1;
        return compareItems(m_items[index], static_cast<const Attribute*>(value));
    }
    const auto& other = *static_cast<const Items*>(value);
    // The shorter array is less: [a,b] against [a,b,c] gives -1. Otherwise the first nonzero item
    // result decides.
    if (m_items.size() != other.size())
        return m_items.size() < other.size() ? -1 : 1;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (int r = compareItems(m_items[i], other[i]))
            return r;
    return 0;
}

std::uint32_t AttribArray::append(Attribute* item) {
    // Owned holds the item at once, so it is deleted if the null check throws or push_back fails.
    // Appending to a 3-item array answers index 3.
    Owned owned(item);
    if (!item)
        BASE_THROW_IN(exception, "base::AttribArray::append", "Can't set invalid attribute");
    m_items.push_back(item);
    owned.release();
    noteChange();
    return std::uint32_t(m_items.size() - 1);
}

AttribMap* AttribArray::appendMap() {
    // The map gets the array's factory and element class and is owned by the array. The pointer
    // stays valid until the item is removed or the array cleared.
    auto* map = new AttribMap(m_factory, m_elementClass);
    append(map);
    return map;
}

void AttribArray::insertItem(std::uint32_t index, Attribute* item) {
    Owned owned(item);
    if (!item)
        BASE_THROW_IN(exception, "base::AttribArray::insertItem", "Can't set invalid attribute");
    // An index past the end is clamped, so the item is appended.
    m_items.insert(m_items.begin() + std::min<std::size_t>(index, m_items.size()), item);
    owned.release();
    noteChange();
}

void AttribArray::setItem(std::uint32_t index, Attribute* item) {
    Owned owned(item);
    if (!item)
        BASE_THROW_IN(exception, "base::AttribArray::setItem", "Can't set invalid attribute");
    // On this throw Owned still holds the new item and deletes it.
    if (index >= m_items.size())
        BASE_THROW(invalid_argument, "Item index {} is out of range, the array has {} items.",
                   index, m_items.size());
    Attribute* old = m_items[index];
    m_items[index] = owned.release();
    // Setting the pointer already in the slot must not delete it.
    if (old != item)
        delete old;
    noteChange();
}

void AttribArray::clear() {
    // m_items is emptied before any item is deleted. A change is noted only when something was
    // removed.
    Items items;
    items.swap(m_items);
    for (Attribute* item : items)
        delete item;
    if (!items.empty())
        noteChange();
}

bool AttribArray::write(Stream& stream, std::uint32_t index) const {
    // Only items that stored() accepts are counted, so the count matches the records written. Each
    // record is the type-name text followed by the sized item.
    std::uint32_t count = 0;
    for (const Attribute* item : m_items)
        count += stored(item);
    if (!Attribute::write(stream, index) || !stream.writeValue(count))
        return false;
    for (const Attribute* item : m_items) {
        if (!stored(item))
            continue;
        if (!writeText(stream, item->typeName().view()) || !writeSized(stream, *item))
            return false;
    }
    return true;
}

bool AttribArray::read(Stream& stream, std::uint32_t) {
    // type length, byte count, flags byte
    constexpr std::uint64_t leastItemBytes = 4 + 4 + 1;
    const auto corrupt = [] {
        logFormatted(logSystem, logError, arrayCorrupt);
        return false;
    };
    ReadDepth depth;
    std::uint8_t flagsByte;
    std::uint32_t count;
    // Each item needs at least 9 bytes, so a count of 1000 needs 9000 remaining bytes. This
    // rejects huge counts before any reading. It also fails when depth.ok() is false.
    if (!depth.ok() || !readFlagsByte(stream, flagsByte) || !stream.readValue(count) ||
        !fits(stream, std::uint64_t(count) * leastItemBytes))
        return corrupt();
    // Items are collected in a temporary array and swapped in only after every record has been
    // read. A corrupt stream therefore leaves the array as it was.
    AttribArray items(m_elementClass, m_factory);
    string typeText;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t bytes;
        if (!readText(stream, typeText, "base::AttribArray::read") || !usableName(typeText) ||
            !stream.readValue(bytes))
            return corrupt();
        const name_id type = nameServer().find(typeText);
        // A type name the name server has never seen gives no creator without asking the factory.
        AttribFactory::Creator create = type ? m_factory->creator(type) : nullptr;
        if (!create) {
            logFormatted(logSystem, logWarning,
                         "array attribute: Unknown attribute type '{}'. Ignoring...", typeText);
            // The unknown item is skipped by its byte count so the following records stay aligned.
            if (!skipBytes(stream, bytes))
                return corrupt();
            continue;
        }
        Owned item(create());
        adopt(*item, m_factory, m_elementClass);
        if (!readSized(stream, *item, bytes))
            return corrupt();
        items.append(item.release());
    }
    m_items.swap(items.m_items);
    noteChange();
    // Flags from the stream are applied last, after the items are in place.
    applyFlagsByte(flagsByte);
    return true;
}

} // namespace base
