// The JSON form of attribute maps and arrays: entries named "name^type", each
// made by the attribute factory from its registered type.
#include "b_attribute_json_internal.h"
#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_attribute.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace base {

using namespace attribute_json;

// ---- Messages -------------------------------------------------------------------------

namespace {

// A member without its key: usually a trailing ','. Answers false.
bool logMissingKey(DataReader& r, std::uint32_t line) {
    logFormatted(logSystem, logError,
                 "json parser {}| Unable to read end of object at line {}! Check for extra ','.",
                 r.streamName(), line);
    return false;
}

void logUnknownType(DataReader& r, name_id className, std::string_view name, std::string_view type,
                    std::uint32_t line) {
    logFormatted(logSystem, logWarning,
                 "json parser {}| Trying to create an attribute '{}::{}' from unknown type '{}' at "
                 "line {}!",
                 r.streamName(), className, name, type, line);
}

void logUnreadable(DataReader& r, name_id className, std::string_view name, std::string_view type,
                   std::uint32_t line) {
    logFormatted(logSystem, logWarning,
                 "json parser {}| Unable to read the value of attribute '{}::{}' with type '{}' at "
                 "line {}!",
                 r.streamName(), className, name, type, line);
}

} // namespace

namespace attribute_json {

void logPath(DataReader& r, const char* what, std::uint32_t line) {
    logFormatted(logSystem, logWarning, "json parser {}| Expected {} at line {}!", r.streamName(),
                 what, line);
}

} // namespace attribute_json

namespace {

// The registered attribute type of a type name, without interning names that
// arrive from a document (a type never interned is no registered type).
name_id registeredType(const AttribFactory* factory, std::string_view type) {
    if (!factory || !usableName(type))
        return {};
    const name_id found = nameServer().find(type);
    return found && factory->contains(found) ? found : name_id();
}

// Keys repeat from object to object. What a key resolves to (the interned
// attribute name and the registered type) is remembered per thread, so the
// name server, a locked ordered map, is asked once per distinct key. Only
// registered types are remembered: a registration is never taken back.
class KeyCache {
public:
    struct Resolved {
        name_id name;
        name_id type;
    };

    // 'split': whether the key is "name^type" (maps) or a type alone (arrays).
    // False when the key names no registered type or no usable name; 'name'
    // and 'type' then hold the texts for the message.
    bool resolve(const AttribFactory* factory, std::string_view key, bool split, Resolved& resolved,
                 std::string_view& name, std::string_view& type) {
        const std::size_t at = split ? key.rfind('^') : std::string_view::npos;
        name = !split ? std::string_view() : at == key.npos ? key : key.substr(0, at);
        type = !split ? key : at == key.npos ? std::string_view() : key.substr(at + 1);
        Slot& slot = m_slots[data_io_detail::TextHash()(key) % slotCount];
        if (slot.factory == factory && slot.split == split && slot.key == key) {
            resolved = slot.resolved;
            return true;
        }
        resolved.type = registeredType(factory, type);
        if (!resolved.type || (split && !usableName(name)))
            return false;
        resolved.name = split ? name_id(name) : name_id();
        slot.key.assign(key.data(), key.size());
        slot.factory = factory;
        slot.split = split;
        slot.resolved = resolved;
        return true;
    }

private:
    static constexpr std::size_t slotCount = 509;
    struct Slot {
        string key;
        const AttribFactory* factory = nullptr;
        bool split = false;
        Resolved resolved;
    };
    Slot m_slots[slotCount];
};

KeyCache& keyCache() {
    thread_local KeyCache cache;
    return cache;
}

using Owned = std::unique_ptr<Attribute>;

// A new attribute of a registered type; containers share the owner's
// attribute factory, maps made by arrays get the element class.
Owned createAttribute(AttribFactory* factory, name_id type, name_id elementClass = {}) {
    Owned made(factory->create(type));
    if (!made)
        return made;
    if (AttribMap* map = made->asMap()) {
        map->setAttribFactory(factory);
        if (elementClass)
            map->setClassName(elementClass);
    } else if (AttribArray* array = made->asArray()) {
        array->setAttribFactory(factory);
    }
    return made;
}

// "name^type" without a heap block for the usual lengths.
class EntryKey {
public:
    std::string_view of(name_id name, name_id type) {
        const std::size_t length = name.size() + 1 + type.size();
        char* out = m_inline;
        if (length > sizeof(m_inline)) {
            m_long.resize(length);
            out = m_long.data();
        }
        std::memcpy(out, name.c_str(), name.size());
        out[name.size()] = '^';
        std::memcpy(out + name.size() + 1, type.c_str(), type.size());
        return {out, length};
    }

private:
    char m_inline[256];
    string m_long;
};

} // namespace

// ---- AttribMap ------------------------------------------------------------------------

bool AttribMap::write(DataWriter& w, std::uint32_t) const {
    if (!w.beginObject())
        return false;
    EntryKey key;
    for (const auto& [name, value] : m_entries) {
        if (!value || value->hasFlag(flagTransient))
            continue;
        if (!w.key(key.of(name, value->typeName())) || !value->write(w))
            return false;
    }
    return w.endObject();
}

bool AttribMap::read(DataReader& r, std::uint32_t) {
    if (!r.beginObject())
        return false;
    const name_id owner = className();
    for (;;) {
        if (r.endObject())
            return true;
        const std::uint32_t line = r.line();
        std::string_view key;
        if (!r.key(key))
            return logMissingKey(r, line);
        // The key is only valid until the next call on the reader.
        KeyCache::Resolved resolved;
        std::string_view nameText, typeText;
        if (!keyCache().resolve(m_factory, key, true, resolved, nameText, typeText)) {
            if (registeredType(m_factory, typeText))
                logUnreadable(r, owner, nameText, typeText, line);
            else
                logUnknownType(r, owner, nameText, typeText, line);
            r.skipValue();
            continue;
        }
        const name_id name = resolved.name, type = resolved.type;
        const std::uint32_t depth = r.depth();
        Owned value = createAttribute(m_factory, type);
        if (!value || !value->read(r)) {
            logUnreadable(r, owner, name.view(), type.view(), line);
            r.skipRest(depth);
            continue;
        }
        // An entry of the same value type takes the value in place (links to it
        // stay valid, pending references travel with copyFrom); containers and
        // other types are replaced.
        Attribute* existing = findEntry(name);
        if (existing && existing->typeName() == type && !existing->asMap() &&
            !existing->asArray() && existing->copyFrom(*value, Attribute::copyValues))
            continue;
        attribute(name, value.release());
    }
}

// ---- AttribArray ----------------------------------------------------------------------

bool AttribArray::write(DataWriter& w, std::uint32_t index) const {
    if (index != wholeValue) {
        const Attribute* one = item(index);
        return one && one->write(w);
    }
    // Items are keyed by their type, so keys repeat; the list layout has none.
    const auto* json = dynamic_cast<const JSONAttrWriter*>(&w);
    if (json && json->layout() == JSONLayout::list) {
        if (!w.beginArray(0))
            return false;
        for (const Attribute* one : m_items) {
            if (!one || one->hasFlag(flagTransient))
                continue;
            if (!w.beginObject() || !w.key("type") || !w.writeString(one->typeName().view()) ||
                !w.key("value") || !one->write(w) || !w.endObject())
                return false;
        }
        return w.endArray();
    }
    if (!w.beginObject())
        return false;
    for (const Attribute* one : m_items) {
        if (!one || one->hasFlag(flagTransient))
            continue;
        if (!w.key(one->typeName().view()) || !one->write(w))
            return false;
    }
    return w.endObject();
}

namespace {

// The items of an array being read, kept apart until the whole array is read.
struct ArrayItems {
    DataReader& r;
    AttribFactory* factory;
    name_id owner;
    name_id elementClass;
    vector<Owned> read;

    // One item's value, next in the reader, of the type named 'key'; an
    // unknown type or an unreadable value is logged and skipped.
    void item(std::string_view key, std::uint32_t line) {
        const auto position = std::uint32_t(read.size());
        KeyCache::Resolved resolved;
        std::string_view nameText, typeText;
        if (!keyCache().resolve(factory, key, false, resolved, nameText, typeText)) {
            logUnknownType(r, owner, format("{}", position), key, line);
            r.skipValue();
            return;
        }
        const name_id type = resolved.type;
        const std::uint32_t depth = r.depth();
        Owned value = createAttribute(factory, type, elementClass);
        if (!value || !value->read(r)) {
            logUnreadable(r, owner, format("{}", position), type.view(), line);
            r.skipRest(depth);
            return;
        }
        read.push_back(std::move(value));
    }

    // The list layout's item, {"type": T, "value": V}. False (logged) when
    // its object does not end.
    bool listedItem(std::uint32_t line) {
        const std::uint32_t depth = r.depth();
        string type;
        std::string_view key;
        if (!r.beginObject()) {
            logUnreadable(r, owner, format("{}", read.size()), type, line);
            r.skipValue();
            return true;
        }
        if (!r.key(key) || key != "type" || !r.readString(type) || !r.key(key) || key != "value") {
            logUnreadable(r, owner, format("{}", read.size()), type, line);
            r.skipRest(depth);
            return true;
        }
        item(type, line);
        return r.endObject() || logMissingKey(r, r.line());
    }
};

} // namespace

bool AttribArray::read(DataReader& r, std::uint32_t index) {
    if (index != wholeValue) {
        Attribute* one = item(index);
        return one && one->read(r);
    }
    const bool listed = r.beginArray();
    if (!listed && !r.beginObject())
        return false;
    ArrayItems items{r, m_factory, className(), m_elementClass, {}};
    for (;;) {
        if (listed ? r.endArray() : r.endObject())
            break;
        const std::uint32_t line = r.line();
        if (listed) {
            if (!items.listedItem(line))
                return false;
            continue;
        }
        std::string_view key;
        if (!r.key(key))
            return logMissingKey(r, line);
        items.item(key, line);
    }
    clear();
    for (Owned& one : items.read)
        append(one.release());
    return true;
}

} // namespace base
