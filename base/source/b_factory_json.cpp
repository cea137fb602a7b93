// Whole factories as JSON, in either layout: every object written, and read
// back with the references between them restored.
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

// ---- Factories ------------------------------------------------------------------------

bool writeFactory(PluginFactory& factory, Stream& stream, std::uint32_t maxWidth,
                  IProgress* progress, JSONLayout layout) {
    struct FlagsGuard {
        Stream& stream;
        std::uint32_t flags;
        ~FlagsGuard() { stream.setFlags(flags); }
    } guard{stream, stream.flags()};
    stream.setFlags(guard.flags | streamStrictWrite);

    PluginWriterResolveStringId resolver(factory);
    JSONAttrWriter writer(stream, maxWidth, &resolver);
    writer.setLayout(layout);
    const bool listed = layout == JSONLayout::list;
    const std::uint32_t count = factory.pluginCount();
    int reported = -1;
    const auto report = [&](std::uint64_t done) {
        const int percent = count ? int((done * 100 + count / 2) / count) : 100;
        if (progress && percent != reported)
            progress->progress("Writing plugins", percent);
        reported = percent;
    };
    report(0);
    bool ok = listed ? writer.beginArray(0) : writer.beginObject();
    for (std::uint32_t id = 0; ok && id < count; ++id) {
        const ref<IPlugin> plugin = factory.plugin(id);
        if (plugin && !plugin->hasFlag(Attribute::flagTransient)) {
            const std::string_view type = plugin->className().view();
            if (listed)
                ok = writer.beginObject() && writer.key("type") && writer.writeString(type) &&
                     writer.key("attributes") && plugin->write(writer) && writer.endObject();
            else
                ok = writer.key(type) && plugin->write(writer);
        }
        report(id + 1);
    }
    return ok && (listed ? writer.endArray() : writer.endObject()) && writer.good();
}

namespace {

// Replaces the placeholders of forward names by the objects' ids and points
// links at their root objects, through nested maps and arrays.
void settleReferences(Attribute& attribute, PluginReaderResolveStringId& resolver,
                      PluginFactory& factory) {
    const name_id type = attribute.typeName();
    if (type == TypeTraits<ref<IPlugin>>::n_name) {
        if (auto* single = dynamic_cast<PluginAttribute*>(&attribute))
            if (!single->value())
                single->setPendingId(resolver.settle(single->pendingId()));
    } else if (type == TypeTraits<ref<IPlugin>>::n_array_name) {
        if (auto* items = dynamic_cast<PluginVectorAttribute*>(&attribute))
            for (std::uint32_t& id : items->pendingIds())
                id = resolver.settle(id);
    } else if (AttribLink* link = attribute.asLink()) {
        const AttribPath& path = link->path();
        const std::uint32_t stored = path.rootId();
        if (stored == noId || path.root())
            return;
        const std::uint32_t id = resolver.settle(stored);
        if (const ref<IPlugin> root = factory.plugin(id)) {
            AttribPath rooted(path);
            rooted.setRoot(root.get());
            link->setPath(rooted);
        } else if (id != stored) {
            // The name stays unknown: the path keeps no id that could point at
            // an unrelated object.
            AttribPath unrooted;
            unrooted.addPluginId(noId);
            for (std::size_t i = 1; i < path.size(); ++i) {
                const SerializeRec& record = path[i];
                if (record.kind == SerializeRec::member)
                    unrooted.addMember(record.name);
                else if (record.kind == SerializeRec::item)
                    unrooted.addItem(record.index);
                else
                    unrooted.addComponent(record.index);
            }
            link->setPath(unrooted);
        }
    } else if (AttribMap* map = attribute.asMap()) {
        for (const auto& entry : map->entries())
            settleReferences(*entry.second, resolver, factory);
    } else if (AttribArray* array = attribute.asArray()) {
        for (Attribute* item : array->items())
            if (item)
                settleReferences(*item, resolver, factory);
    }
}

// The objects of one factory document, in either layout, created in the
// factory as they are read. A member that cannot be read is reported and
// skipped; the rest of the document is still read.
class DocumentReader {
public:
    DocumentReader(PluginFactory& factory, PluginReaderResolveStringId& resolver, Stream& stream)
        : m_factory(factory), m_resolver(resolver), m_reader(stream, &resolver) {}

    // Reads the whole document; false when any part of it was not read.
    bool read() {
        try {
            if (m_reader.beginArray()) {
                m_reader.setLayout(JSONLayout::list);
                readListed();
            } else if (m_reader.beginObject()) {
                readKeyed();
            } else {
                complain("Missing object opening bracket!", m_reader.line());
            }
        } catch (const JSONException& e) {
            logFormatted(logSystem, logError, "{}", e.message());
            m_ok = false;
        } catch (const std::exception& e) {
            logFormatted(logSystem, logError, "{} Unhandled exception has occurred!", e.what());
            m_ok = false;
        }
        return m_ok;
    }

    const vector<ref<IPlugin>>& objects() const { return m_objects; }

private:
    void complain(const char* text, std::uint32_t line) {
        logFormatted(logSystem, logError, "json parser {}({})| {}", m_reader.streamName(), line,
                     text);
        m_ok = false;
    }

    // {"Type": {...}, "Type": {...}}
    void readKeyed() {
        while (!m_reader.endObject()) {
            const std::uint32_t line = m_reader.line();
            std::string_view key;
            if (!m_reader.key(key)) {
                complain("Missing closing bracket or extra comma before the bracket!", line);
                return;
            }
            readObject(key, line);
        }
    }

    // [{"type": "Type", "attributes": {...}}, ...]
    void readListed() {
        while (!m_reader.endArray()) {
            const std::uint32_t line = m_reader.line();
            const std::uint32_t depth = m_reader.depth();
            if (!m_reader.beginObject()) {
                complain("Error reading plugin!", line);
                m_reader.skipValue();
                continue;
            }
            std::string_view key;
            string type;
            if (!m_reader.key(key) || key != "type" || !m_reader.readString(type) ||
                !m_reader.key(key) || key != "attributes") {
                complain("Error reading plugin!", line);
                m_reader.skipRest(depth);
                continue;
            }
            readObject(type, line);
            if (!m_reader.endObject()) {
                complain("Missing closing bracket or extra comma before the bracket!",
                         m_reader.line());
                return;
            }
        }
    }

    // One object of the type, its attributes next in the reader.
    void readObject(std::string_view type, std::uint32_t line) {
        // Objects come in runs of one type: intern each run once, before the
        // next call on the reader ends the key. Only an object makes an
        // object: nothing is created for a member that could not be read
        // into one.
        const bool named = usableName(type);
        if (named && type != m_lastType.view())
            m_lastType = name_id(type);
        ref<IPlugin> plugin;
        if (named && m_reader.objectFollows())
            plugin = m_factory.create(m_lastType, PluginFactory::createReportUnknown |
                                                      PluginFactory::createLocked);
        const std::uint32_t depth = m_reader.depth();
        if (!plugin) {
            complain("Error reading plugin!", line);
            m_reader.skipValue();
            return;
        }
        m_objects.push_back(plugin);
        if (!plugin->read(m_reader)) {
            complain("Error reading plugin!", line);
            m_reader.skipRest(depth);
        }
        m_resolver.learn(*plugin);
    }

    PluginFactory& m_factory;
    PluginReaderResolveStringId& m_resolver;
    JSONAttrReader m_reader;
    vector<ref<IPlugin>> m_objects;
    name_id m_lastType;
    bool m_ok = true;
};

} // namespace

bool readFactory(PluginFactory& factory, Stream& stream) {
    PluginReaderResolveStringId resolver(factory);
    resolver.deferUnknownNames();
    vector<ref<IPlugin>> objects;
    bool ok;
    {
        DocumentReader document(factory, resolver, stream);
        ok = document.read();
        objects = document.objects();
    }
    // What was read stays, with every reference that can be restored.
    for (const ref<IPlugin>& plugin : objects)
        settleReferences(*plugin, resolver, factory);
    if (resolver.unknownNames())
        ok = false;
    for (const ref<IPlugin>& plugin : objects)
        if (!factory.restoreReferences(*plugin))
            ok = false;
    for (const ref<IPlugin>& plugin : objects)
        plugin->postLoad();
    return ok;
}

} // namespace base
