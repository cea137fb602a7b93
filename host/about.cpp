/*
 * Answers --version and --formats by loading the importer module into a fresh plugin factory and
 * reading its importer descriptor, so the text reflects the module actually given.
 * withImporterDescriptor does the loading and lookup, then hands the descriptor to a callback.
 * askModule uses it to fill a Formats record with the reader's version and its tab-separated
 * format list, then counts the distinct format names. printVersion and printFormats each call
 * askModule once and write to stdout, returning 1 after the reason has gone to stderr.
 */
#include "about.h"

#include <scene_assimp/scene/scene_module.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/scene/scene_importer.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <algorithm>
#include <cstdio>

#ifndef SCENE_PROJECT_VERSION
#define SCENE_PROJECT_VERSION "0"
#endif

namespace host {

namespace {

// Filled by askModule: 'list' keeps one line per extension, while 'formats' counts distinct format
// names.
struct Formats {
    base::string version;
    base::string list;
    std::size_t formats = 0;
};

bool askModule(const base::string& modulePath, Formats& out) {
    base::string error;
    if (!withImporterDescriptor(
            modulePath,
            [&](scene::IScenePluginDesc& importer) {
                out.version = importer.readerVersion();
                out.list = importer.formatList();
            },
            error)) {
        std::fprintf(stderr, "scene-import: %s\n", error.c_str());
        return false;
    }
    // Formats by name: one reader may take several extensions.
    base::vector<base::string> names;
    // Walks the list line by line, and each line holding a tab adds the text after the first tab.
    // So "obj\tWavefront\nobjx\tWavefront\n" yields the same name twice. A last line without a
    // newline is still read, because 'end' is clamped to the size.
    for (std::size_t at = 0; at < out.list.size();) {
        const std::size_t end = std::min(out.list.find('\n', at), out.list.size());
        const std::size_t tab = out.list.find('\t', at);
        if (tab < end)
            names.push_back(out.list.substr(tab + 1, end - tab - 1));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    // unique only drops adjacent duplicates, so the sort above is what makes this a count of
    // distinct names; the example list ends at 1.
    out.formats = std::size_t(std::unique(names.begin(), names.end()) - names.begin());
    return true;
}

} // namespace

bool withImporterDescriptor(const base::string& modulePath,
                            const std::function<void(scene::IScenePluginDesc&)>& use,
                            base::string& error) {
    scene::ModuleLoader module;
    // The factory belongs to this call alone and gets the scene schema before the module loads
    // into it.
    base::ref<base::PluginFactory> factory(new base::PluginFactory("about"));
    scene::register_scene_schema(*factory);
    if (!module.load(modulePath, *factory, error))
        return false;
    base::ref<base::IPluginDesc> desc = factory->descriptor(base::name_id("AssimpImporter"));
    // A null descriptor and one of another type both fail the cast and end here with the same
    // message.
    auto* importer = dynamic_cast<scene::IScenePluginDesc*>(desc.get());
    if (!importer) {
        error = base::format("the module '{}' offers no AssimpImporter importer", modulePath);
        return false;
    }
    // The callback runs while the local module and factory are still alive.
    use(*importer);
    return true;
}

int printVersion(const base::string& modulePath) {
    Formats formats;
    if (!askModule(modulePath, formats))
        return 1;
    // Counts newlines as the number of extensions, one per line of the list.
    const std::size_t extensions =
        std::size_t(std::count(formats.list.begin(), formats.list.end(), '\n'));
    const base::string text = base::format(
        "scene-import {}\n{}\n{} formats, {} extensions (--formats lists them)\n",
        SCENE_PROJECT_VERSION,
        formats.version.empty() ? base::string("reader version unknown") : formats.version,
        formats.formats, extensions);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int printFormats(const base::string& modulePath) {
    Formats formats;
    if (!askModule(modulePath, formats))
        return 1;
    std::fwrite(formats.list.data(), 1, formats.list.size(), stdout);
    return 0;
}

} // namespace host
