/*
 * Implements the host's descriptor for the assimp importer type, answering every question from
 * assimp's own importer registry. create builds importer objects, supportedExtensions gives the
 * joined extension list, formatList pairs each extension with its readers, and readerVersion gives
 * assimp's version. create, supportedExtensions and formatList catch every exception and answer
 * null or empty instead, because their caller is the host.
 */
#include "as_plugin_desc.h"

#include "as_importer.h"
#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

#include <assimp/Importer.hpp>
#include <assimp/importerdesc.h>
#include <assimp/version.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>

AssimpPluginDesc::AssimpPluginDesc() {
    setTypeName(base::name_id("AssimpImporter"));
    setLegalText(aiGetLegalString());
}

base::IPlugin* AssimpPluginDesc::create(base::PluginFactory& factory, std::uint32_t id) {
    // The factory runs in the host: a failure is reported as no object.
    try {
        return new as::AssimpImporter(this, &factory, id);
    } catch (const base::exception& e) {
        e.log(base::log());
    } catch (...) {
        base::logFormatted(base::logSystem, base::logError,
                           "assimp| Unable to create an importer object!");
    }
    return nullptr;
}

const base::string& AssimpPluginDesc::supportedExtensions() {
    // The cache lives for the whole run. The mutex makes concurrent first callers wait while one
    // of them fills it, and a later caller never sees a half-written string.
    static base::string extensions;
    static std::mutex filling;
    std::lock_guard<std::mutex> guard(filling);
    if (extensions.empty()) {
        // An empty answer (or a failure) is asked again on the next request.
        try {
            std::string list;
            Assimp::Importer().GetExtensionList(list);
            extensions = as::stripExtensionList(list);
        } catch (...) {
            extensions.clear();
        }
    }
    return extensions;
}

const base::string& AssimpPluginDesc::secondaryText() {
    static const base::string empty;
    return empty;
}

base::string AssimpPluginDesc::formatList() {
    // Called by the host: nothing may unwind into it.
    try {
        // A std::map keeps the extensions sorted, so the listing comes out in order, e.g.
        // "3ds\t...\nobj\t...\n".
        std::map<std::string, std::string> names;
        const Assimp::Importer importer;
        for (std::size_t i = 0; i < importer.GetImporterCount(); ++i) {
            const aiImporterDesc* info = importer.GetImporterInfo(i);
            if (!info || !info->mFileExtensions)
                continue;
            const std::string_view name = info->mName ? info->mName : "";
            std::string_view list = info->mFileExtensions;
            while (!list.empty()) {
                // find gives npos when no space remains, and min turns that into the remaining
                // length so the last word is still taken. remove_prefix then skips the word and
                // its space, or empties the view.
                const std::size_t end = std::min(list.find(' '), list.size());
                std::string extension(list.substr(0, end));
                list.remove_prefix(std::min(end + 1, list.size()));
                // Doubled or trailing spaces yield empty words, which are skipped.
                if (extension.empty())
                    continue;
                for (char& c : extension)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                std::string& entry = names[extension];
                // A substring check, so a reader already named for this extension is not added
                // twice; readers "A" then "B" on "x" give "A; B".
                if (entry.find(name) == std::string::npos)
                    entry += entry.empty() ? std::string(name) : "; " + std::string(name);
            }
        }
        base::string out;
        for (const auto& [extension, name] : names)
            out += base::format("{}\t{}\n", extension, name);
        return out;
    } catch (...) {
        return {};
    }
}

base::string AssimpPluginDesc::readerVersion() {
    return base::format("assimp {}.{}.{}", aiGetVersionMajor(), aiGetVersionMinor(),
                        aiGetVersionPatch());
}

namespace as {

base::string stripExtensionList(std::string_view list) {
    base::string out;
    out.reserve(list.size());
    for (char c : list)
        if (c != '*' && c != '.')
            out.push_back(c);
    return out;
}

} // namespace as
