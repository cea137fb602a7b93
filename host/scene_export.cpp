/*
 * Writes an imported scene out as the scene's JSON document, a binary glTF or a text glTF with
 * side files, and picks which from the output's extension and --format. outputFormat settles the
 * choice, and extensionOf maps a format back to the extension a batch uses. writeScene either
 * streams the factory straight through writeOutput or builds glTF with gltf::exportScene. For a
 * .gltf the document is kept in memory, each side file is written atomically into the output's
 * folder, and the document goes last. glbBytes makes the same binary glTF into a byte vector, and
 * writeSceneFeature runs writeScene for an import and records the outcome in scene.record.
 */
#include "scene_export.h"

#include "output_file.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/gltf/gltf_writer.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <cstdio>
#include <filesystem>

namespace host {

namespace {

struct FormatName {
    std::string_view name;
    std::string_view extension;
    OutputFormat format;
};
// Each format has exactly one row, so a lookup by name, extension or enum finds at most one match.
// The same table serves both directions.
constexpr FormatName formats[] = {{"json", ".json", OutputFormat::json},
                                  {"gltf", ".gltf", OutputFormat::gltf},
                                  {"glb", ".glb", OutputFormat::glb}};

// Only the text side is lowered, so 'suffix' must already be lower case: "Model.GLB" matches
// ".glb". A text shorter than the suffix returns false before the index arithmetic could wrap.
bool endsWithLower(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            suffix[i])
            return false;
    return true;
}

// Gives the absolute parent folder with a trailing '/', so callers can append a file name
// directly. From a working folder /w, "models/a.obj" gives "/w/models/". The error code is
// ignored; if absolute() fails and leaves an empty path, the result is just "/".
base::string folderOf(const base::string& path) {
    std::error_code ignored;
    base::string folder(std::filesystem::absolute(std::filesystem::path(path.c_str()), ignored)
                            .parent_path()
                            .string());
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// The output's file name without its extension: what side files start with.
base::string stemOf(const base::string& output) {
    const std::filesystem::path path(output.c_str());
    base::string stem(path.stem().string());
    // A path with no stem, such as "dir/" or "", falls back to "scene", so side files always get a
    // non-empty prefix.
    return stem.empty() ? base::string("scene") : stem;
}

} // namespace

// "-" never matches an extension, so standard output is decided by --format alone. A --format name
// must match exactly, with no case folding, while the extension is matched ignoring case. With
// both present they must name the same row: "out.GLB" with --format gltf is refused.
bool outputFormat(const ExportSwitches& switches, const base::string& output, OutputFormat& format,
                  base::string& error) {
    const FormatName* byExtension = nullptr;
    for (const FormatName& f : formats)
        if (output != "-" && endsWithLower(output, f.extension))
            byExtension = &f;
    const FormatName* bySwitch = nullptr;
    if (switches.format && switches.format->isSet()) {
        for (const FormatName& f : formats)
            if (switches.format->value() == f.name)
                bySwitch = &f;
        if (!bySwitch) {
            error = base::format("--format '{}' is not one of json, gltf, glb",
                                 switches.format->value());
            return false;
        }
    }
    if (byExtension && bySwitch && byExtension != bySwitch) {
        error = base::format("--format {} does not match the output '{}'", bySwitch->name, output);
        return false;
    }
    format = byExtension ? byExtension->format : bySwitch ? bySwitch->format : OutputFormat::json;
    // A text glTF names side files that are written beside the output, and standard output has no
    // folder for them.
    if (format == OutputFormat::gltf && output == "-") {
        error = "a .gltf has side files and cannot go to standard output; use --format glb";
        return false;
    }
    return true;
}

std::string_view extensionOf(OutputFormat format) noexcept {
    for (const FormatName& f : formats)
        if (f.format == format)
            return f.extension;
    // Reached only for an enum value outside the table, so JSON's extension is the fallback.
    return ".json";
}

bool writeScene(base::PluginFactory& factory, const base::string& output, OutputFormat format,
                base::JSONLayout layout, const base::string& source, base::string& error,
                bool snapshot) {
    // The JSON document needs no scene object and no side files, so it goes straight to
    // writeOutput.
    if (format == OutputFormat::json)
        return writeOutput(
            output,
            [&](base::Stream& stream) {
                return base::writeFactory(factory, stream, 120, nullptr, layout);
            },
            error);
    // Every glTF output needs a scene object to export; a factory without one fails before
    // anything is written.
    const base::ref<base::IPlugin> scene = gltf::sceneOf(factory);
    if (!scene) {
        error = base::format("cannot write '{}': there is no scene", output);
        return false;
    }
    gltf::ExportOptions options;
    options.container =
        format == OutputFormat::glb ? gltf::Container::binary : gltf::Container::text;
    // Relative texture names are tried against the model's folder first, then against the
    // factory's name.
    options.textureFolders = {folderOf(source), factory.name()};
    options.sideName = stemOf(output);
    // A snapshot keeps only the current pose, so animations are dropped from the export.
    options.animations = !snapshot;
    base::vector<gltf::SideFile> sideFiles;
    auto exported = [&](base::Stream& stream) {
        return gltf::exportScene(factory, *scene, options, stream, sideFiles);
    };
    // A .glb goes through writeOutput as a single stream, so the side-file loop below does not run
    // for it.
    if (format == OutputFormat::glb)
        return writeOutput(output, exported, error);
    // The .gltf is made first and written last, so that every side file it
    // names is there before it is.
    auto* memory = new base::MemoryStreamWorker(output);
    // The Stream holds the worker through a ref; the raw pointer is kept so its bytes can be read
    // once the export is done.
    base::Stream json{base::ref<base::StreamWorker>(memory)};
    if (!exported(json)) {
        error = base::format("cannot write '{}': the glTF could not be made", output);
        return false;
    }
    const base::string folder = folderOf(output);
    for (const gltf::SideFile& file : sideFiles) {
        const base::string path = folder + file.name;
        // No side file may replace the model that was read. Any side files written earlier in this
        // loop stay on disk.
        if (sameFile(path, source)) {
            error = base::format("cannot write '{}': it is the model itself", path);
            return false;
        }
        // Each side file is written atomically, and the first one that fails stops the loop with
        // writeAtomically's error.
        if (!writeAtomically(
                path,
                [&](base::Stream& stream) {
                    return stream.write(file.bytes.data(), file.bytes.size()) == file.bytes.size();
                },
                error))
            return false;
    }
    // The in-memory document is written only once every side file has succeeded.
    const base::vector<std::uint8_t>& text = memory->bytes();
    return writeOutput(
        output,
        [&](base::Stream& stream) { return stream.write(text.data(), text.size()) == text.size(); },
        error);
}

// Ids with no plugin, and plugins that are not scene::IMesh, are skipped. Decoding changes each
// mesh in place for every later feature.
void decodeIndices(base::PluginFactory& factory) {
    for (std::uint32_t id = 0; id < factory.pluginCount(); ++id)
        if (const base::ref<base::IPlugin> object = factory.plugin(id))
            if (auto* mesh = dynamic_cast<scene::IMesh*>(object.get()))
                mesh->decodeIndices();
}

// Only the texture folders are set here. The container and animation choices keep ExportOptions'
// defaults, and any side files that are collected are discarded.
bool glbBytes(base::PluginFactory& factory, const base::string& source,
              base::vector<std::uint8_t>& bytes, base::string& error) {
    const base::ref<base::IPlugin> scene = gltf::sceneOf(factory);
    if (!scene) {
        error = "there is no scene";
        return false;
    }
    gltf::ExportOptions options;
    options.textureFolders = {folderOf(source), factory.name()};
    base::vector<gltf::SideFile> sideFiles;
    auto* memory = new base::MemoryStreamWorker("view.glb");
    base::Stream stream{base::ref<base::StreamWorker>(memory)};
    if (!gltf::exportScene(factory, *scene, options, stream, sideFiles)) {
        error = "the glTF could not be made";
        return false;
    }
    // The bytes are copied out because the memory worker is owned by the local stream and does not
    // outlive this call.
    bytes.assign(memory->bytes().begin(), memory->bytes().end());
    return true;
}

// Returns the process exit code, 0 or 1. Only a file output is recorded in scene.record.output,
// never "-". A failure prints the reason to stderr and marks the record as "failed" with that
// reason.
int writeSceneFeature(ImportedScene& scene, const base::string& output, OutputFormat format,
                      base::JSONLayout layout, bool snapshot) {
    base::string error;
    if (writeScene(scene.factory, output, format, layout, scene.model, error, snapshot)) {
        if (output != "-")
            scene.record.output = output;
        return 0;
    }
    std::fprintf(stderr, "scene-import: %s\n", error.c_str());
    scene.record.reason = error;
    scene.record.status = "failed";
    return 1;
}

} // namespace host
