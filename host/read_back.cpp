#include "read_back.h"

#include "scene_export.h"
#include "scene_stats.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace host {

namespace {

using PluginRef = base::ref<base::IPlugin>;

// The first object found that is its own descendant through "children" (a
// document may say anything), or null. Depth first without recursion, each
// object entered once, so a document deep or wide costs its size.
const base::IPlugin* cycleOfChildren(const base::PluginFactory& factory) {
    enum Mark : std::uint8_t { unseen, onPath, done };
    base::map<const base::IPlugin*, Mark> marks;
    struct Frame {
        const base::IPlugin* object;
        const base::ArrayOf<PluginRef>* children;
        std::size_t next;
    };
    base::vector<Frame> stack;
    auto enter = [&](const base::IPlugin* object) {
        marks[object] = onPath;
        stack.push_back({object, object->findVecAttribute<PluginRef>(scene::names::children), 0});
    };
    for (std::uint32_t id = 0; id < factory.pluginCount(); ++id) {
        const PluginRef root = factory.plugin(id);
        if (!root || marks[root.get()] != unseen)
            continue;
        enter(root.get());
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (!frame.children || frame.next >= frame.children->size()) {
                marks[frame.object] = done;
                stack.pop_back();
                continue;
            }
            const base::IPlugin* child = (*frame.children)[frame.next++].get();
            if (!child)
                continue;
            const Mark mark = marks[child];
            if (mark == onPath)
                return child;
            if (mark == unseen)
                enter(child);
        }
    }
    return nullptr;
}

// Named like an import's factory: after the folder of the document.
base::ref<base::PluginFactory> documentFactory(const base::string& document) {
    std::error_code ignored;
    base::string folder(std::filesystem::absolute(std::filesystem::path(document.c_str()), ignored)
                            .parent_path()
                            .string());
    folder += '/';
    base::ref<base::PluginFactory> factory(new base::PluginFactory(folder));
    scene::register_scene_schema(*factory);
    return factory;
}

// Reads 'document' into 'factory': 0 when it read cleanly, 1 when it has
// problems but what was read is kept, -1 when nothing may be used.
int readDocument(const base::string& document, base::PluginFactory& factory, HostLog& log) {
    bool read = false;
    log.beginImport();
    try {
        base::Stream in = base::fs::master().open(document, base::fs::openRead);
        read = base::readFactory(factory, in);
    } catch (const base::exception& e) {
        log.flushPendingError();
        std::fprintf(stderr, "scene-import: cannot read '%s': %s\n", document.c_str(),
                     e.message().c_str());
        return -1;
    }
    // Walks of the node tree further on must end: a cycle is refused.
    if (const base::IPlugin* cycle = cycleOfChildren(factory)) {
        log.flushPendingError();
        std::fprintf(stderr,
                     "scene-import: '%s' is not a tree: '%s' is among its own children, "
                     "directly or further down\n",
                     document.c_str(), cycle->name(true).c_str());
        return -1;
    }
    // The document's own lines come before the host's verdict. A value that
    // did not read is logged but does not stop the reader: it is a problem
    // of the document all the same.
    log.flushPendingError();
    if (log.errors() || log.warnings())
        read = false;
    if (!read)
        std::fprintf(stderr,
                     "scene-import: '%s' has problems (see above); what could be read "
                     "is kept\n",
                     document.c_str());
    return read ? 0 : 1;
}

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

int readBack(const base::string& document, const base::string& output, bool summary, HostLog& log,
             base::JSONLayout layout, OutputFormat format, std::span<const SceneFeature> features,
             const base::CmdLineOptions* options, bool plainIndices) {
    const auto started = std::chrono::steady_clock::now();
    base::ref<base::PluginFactory> factory = documentFactory(document);
    int code = readDocument(document, *factory, log);
    if (code < 0)
        return 1;
    if (plainIndices)
        decodeIndices(*factory);
    std::FILE* const reports = output == "-" ? stderr : stdout;
    if (!features.empty()) {
        const base::CmdLineOptions none;
        ImportRecord record;
        ImportedScene scene{
            *factory, document, options ? *options : none, log, secondsSince(started),
            reports,  record};
        for (const SceneFeature& feature : features)
            if (const int answer = feature(scene); answer && code == 0)
                code = answer;
    }
    base::string error;
    if (!output.empty())
        writeScene(*factory, output, format, layout, document, error);
    if (!error.empty()) {
        std::fprintf(stderr, "scene-import: %s\n", error.c_str());
        code = 1;
    }
    if (summary) {
        const base::string text = formatSummary(collectStats(*factory), secondsSince(started));
        std::fwrite(text.data(), 1, text.size(), reports);
    }
    return code;
}

} // namespace host
