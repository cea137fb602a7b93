// The JSON form of links and plug-in references, and the resolvers that turn
// object names into ids and back.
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

// ---- AttribPath -----------------------------------------------------------------------

AttribPath& AttribPath::addPluginId(std::uint32_t id) {
    // The plug-in step names the object a path starts from, so it is only allowed first; any
    // earlier step throws invalid_argument and leaves the path unchanged.
    if (!m_records.empty())
        BASE_THROW(invalid_argument, "The plugin step must start the path.");
    SerializeRec record;
    record.kind = SerializeRec::plugin;
    // For a plug-in step the index field carries the object's instance id, not an item position.
    record.index = id;
    push(record);
    return *this;
}

// ---- AttribLink -----------------------------------------------------------------------

bool AttribLink::write(DataWriter& w, std::uint32_t) const {
    // Each step is written as two values, its kind and then its payload, so a three-step path
    // hints six entries; the hint is capped at oneLineHint.
    const auto& records = m_path.records();
    if (!w.beginArray(
            std::min<std::uint32_t>(std::uint32_t(records.size() * 2), DataWriter::oneLineHint)))
        return false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SerializeRec& record = records[i];
        if (!w.writeUInt32(record.kind))
            return false;
        bool ok;
        switch (record.kind) {
        case SerializeRec::plugin: {
            const AttribMap* root = m_path.root();
            // A root map with a known instance id supplies the id; otherwise the id recorded in
            // the step is written.
            const std::uint32_t id =
                root && root->instanceId() != wholeValue ? root->instanceId() : record.index;
            // The id goes out as the resolver's name when it has one; noId, or an id without a
            // name, is written as a number, which readReference also accepts.
            const std::string_view name = id == noId ? std::string_view() : w.resolveStringId(id);
            ok = name.empty() ? w.writeUInt32(id) : w.writeString(name);
            break;
        }
        case SerializeRec::member:
            ok = w.writeString(record.name.view());
            break;
        // Item and component steps carry only their index.
        default:
            ok = w.writeUInt32(record.index);
            break;
        }
        if (!ok)
            return false;
    }
    return w.endArray();
}

namespace {

// The value of one path step of 'kind' (a plug-in, member, item or
// component), added to 'path'; false (logged) when it is unusable.
bool readPathStep(DataReader& r, std::uint64_t kind, AttribPath& path, string& text) {
    // Taken before reading so that any message points at the start of this step.
    const std::uint32_t line = r.line();
    if (kind == SerializeRec::plugin) {
        std::uint32_t id;
        IPlugin* object;
        // Written as the plug-in's id when the writer knew no name for it.
        if (!readReference(r, id, object)) {
            logPath(r, "path entry name", line);
            return false;
        }
        // An object the reader's resolver reached is linked directly; otherwise only the id read
        // is kept, which is noId for a null reference.
        if (object)
            path.addPlugin(object);
        else
            path.addPluginId(id);
    } else if (kind == SerializeRec::member) {
        if (!r.readString(text) || !usableName(text)) {
            logPath(r, "path entry name", line);
            return false;
        }
        path.addMember(name_id(text));
    } else {
        std::uint64_t index;
        // Read as 64 bits so that a value above the 32-bit range is refused rather than wrapped.
        if (!r.readUInt64(index) || index > 0xFFFFFFFFu) {
            logPath(r, "path entry index", line);
            return false;
        }
        if (kind == SerializeRec::item)
            path.addItem(std::uint32_t(index));
        else
            path.addComponent(std::uint32_t(index));
    }
    return true;
}

} // namespace

// Reads the kind/value pairs that write produces; the path is built in a local and installed only
// after the closing bracket, so a failed read leaves the current path as it was.
bool AttribLink::read(DataReader& r, std::uint32_t) {
    if (!r.beginArray()) {
        logPath(r, "an array value", r.line());
        return false;
    }
    AttribPath path;
    string text;
    for (bool first = true;; first = false) {
        if (r.endArray())
            break;
        std::uint64_t kind;
        const std::uint32_t line = r.line();
        // A kind out of place (a plug-in step after the first, any step after a
        // component) cannot be built into a path.
        if (!r.readUInt64(kind) || (kind == SerializeRec::plugin && !first) ||
            (kind <= SerializeRec::component && path.component() != wholeValue)) {
            logPath(r, "path entry type", line);
            return false;
        }
        if (kind > SerializeRec::component) {
            // Ends the path; the rest of the array carries nothing for it.
            while (!r.endArray())
                if (!r.skipValue())
                    return false;
            break;
        }
        if (!readPathStep(r, kind, path, text))
            return false;
    }
    setPath(path);
    return true;
}

// ---- Plug-in references ---------------------------------------------------------------

bool PluginAttribute::write(DataWriter& w, std::uint32_t) const {
    return writeReference(w, id());
}

bool PluginAttribute::read(DataReader& r, std::uint32_t) {
    std::uint32_t id;
    IPlugin* object;
    if (!readReference(r, id, object))
        return false;
    // The object is held when the resolver reached it; otherwise the id read is kept in m_id,
    // which is set after setValue.
    setValue(ref<IPlugin>(object));
    if (!object)
        m_id = id;
    return true;
}

bool PluginVectorAttribute::write(DataWriter& w, std::uint32_t index) const {
    // A single item whose index is out of range answers false without writing anything.
    if (index != wholeValue)
        return index < m_items.size() && writeReference(w, id(index));
    const auto count = std::uint32_t(m_items.size());
    if (!w.beginArray(count))
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!writeReference(w, id(i)))
            return false;
    return w.endArray();
}

bool PluginVectorAttribute::read(DataReader& r, std::uint32_t index) {
    std::uint32_t id;
    IPlugin* object;
    if (index != wholeValue) {
        if (index >= m_items.size() || !readReference(r, id, object))
            return false;
        // m_ids can be shorter than m_items, so it is first grown to match, padding with noId,
        // before one slot is set.
        m_ids.resize(m_items.size(), noId);
        m_items[index] = ref<IPlugin>(object);
        // A slot holds either an object or, when unresolved, its id; noId marks a slot whose
        // object was reached.
        m_ids[index] = object ? noId : id;
        return true;
    }
    if (!r.beginArray())
        return false;
    // Items and ids are read into locals and swapped in only after the closing bracket, so a
    // failed read leaves both vectors as they were.
    vector_type items;
    vector<std::uint32_t> ids;
    while (!r.endArray()) {
        if (!readReference(r, id, object))
            return false;
        items.emplace_back(object);
        ids.push_back(object ? noId : id);
    }
    m_items.swap(items);
    m_ids.swap(ids);
    return true;
}

// ---- Resolvers ------------------------------------------------------------------------

namespace {

// An empty name counts as no name, so such an object can only be written by id.
const string* objectName(const IPlugin& plugin) {
    const string* name = plugin.findAttribute<string>(nameAttributeName());
    return name && !name->empty() ? name : nullptr;
}

} // namespace

std::string_view PluginWriterResolveStringId::resolve(std::uint32_t id) {
    const ref<IPlugin> plugin = m_factory.plugin(id);
    // An object that is not written cannot be found by name.
    if (!plugin || plugin->hasFlag(Attribute::flagTransient))
        return {};
    const string* name = objectName(*plugin);
    // Read back, a name finds the first object carrying it (the factory's
    // name service answers the same): any other carrier travels by id. The
    // factory keeps the object, and so its name, alive.
    return name && m_factory.findPlugin(*name) == plugin ? std::string_view(*name)
                                                         : std::string_view();
}

std::uint32_t PluginReaderResolveStringId::resolve(std::string_view name,
                                                   const DataReader& reader) {
    // Without deferral the name is looked up at once, and an unknown name gives noId.
    if (!m_defer) {
        const ref<IPlugin> plugin = m_factory.findPlugin(name);
        return plugin ? plugin->instanceId() : noId;
    }
    // With deferral, a learned name answers its real id, and a name already pending answers the
    // reserved id it was given, so repeats share one deferred entry.
    if (const std::uint32_t id = m_names.find(name); id != noId)
        return id;
    if (const std::uint32_t id = m_pending.find(name); id != noId)
        return id;
    // Reserved ids run from firstReservedId up to, but excluding, noId; once they are used up, an
    // unknown name gives noId.
    if (m_deferred.size() >= noId - firstReservedId)
        return noId;
    // The first unknown name gets firstReservedId and the second firstReservedId + 1; each entry's
    // position in m_deferred is its id minus firstReservedId.
    const auto id = std::uint32_t(firstReservedId + m_deferred.size());
    m_deferred.push_back({string(name), string(reader.streamName()), reader.line()});
    m_pending.insert(name, id);
    return id;
}

IPlugin* PluginReaderResolveStringId::plugin(std::uint32_t id) {
    // Reserved ids stand for names not yet settled, so they reach no object.
    if (id >= firstReservedId)
        return nullptr;
    // The factory's table keeps the object alive.
    return m_factory.plugin(id).get();
}

// Turns deferral on and learns the names of the plug-ins the factory holds at this point; objects
// created later are known only through learn.
void PluginReaderResolveStringId::deferUnknownNames() {
    m_defer = true;
    const std::uint32_t count = m_factory.pluginCount();
    for (std::uint32_t i = 0; i < count; ++i)
        if (const ref<IPlugin> plugin = m_factory.plugin(i))
            learn(*plugin);
}

void PluginReaderResolveStringId::learn(IPlugin& plugin) {
    // An object without an instance id cannot be referred to, so its name is not recorded.
    if (plugin.instanceId() == noId)
        return;
    if (const string* name = objectName(plugin))
        m_names.insert(*name, plugin.instanceId());
}

std::uint32_t PluginReaderResolveStringId::settle(std::uint32_t id) {
    // Real ids, and reserved ids that were never issued, are returned unchanged.
    if (id < firstReservedId || id - firstReservedId >= m_deferred.size())
        return id;
    Deferred& deferred = m_deferred[id - firstReservedId];
    // Each deferred name is looked up once; later calls answer the stored result, so a missing
    // name is counted and logged only once.
    if (!deferred.settled) {
        deferred.settled = true;
        // The lookup sees only the names learned by the time of the first settle call for this id.
        deferred.id = m_names.find(deferred.name);
        if (deferred.id == noId) {
            ++m_unknown;
            logFormatted(logSystem, logWarning,
                         "json parser {}({})| Unable to find plugin with name '{}'!",
                         deferred.stream, deferred.line, deferred.name);
        }
    }
    return deferred.id;
}

} // namespace base
