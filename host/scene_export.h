// Which writer a scene goes out through: the output's extension picks it
// (.json the scene document, .glb one self-contained glTF file, .gltf glTF
// with its buffer and images beside it), --format where there is no
// extension to read (-o -, a batch's output folder). --export FILE writes a
// second output from the same import. Every file goes through output_file.h:
// atomically, and never over the model.
#pragma once

#include "import_run.h"
#include <scene_assimp/base/b_cmdline.h>
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <cstdint>
#include <string_view>

namespace host {

enum class OutputFormat : std::uint8_t { json, gltf, glb };

struct ExportSwitches {
    base::CmdLineValue<base::string>* format = nullptr;
    base::CmdLineValue<base::string>* also = nullptr;
};

// The format of 'output': its extension when it names one, else --format,
// else JSON. False with a usage message when the extension and --format
// disagree, or glTF with side files would go to standard output.
bool outputFormat(const ExportSwitches& switches, const base::string& output, OutputFormat& format,
                  base::string& error);

// The extension a batch gives its outputs (".json", ".gltf", ".glb").
std::string_view extensionOf(OutputFormat format) noexcept;

// Writes the factory's scene to 'output' in 'format' ("-": standard output).
// 'source' is the model (or document) read: texture files named relative to
// it are looked for in its folder, then in the factory's, and no side file
// may replace it. Side files of a .gltf are written first, beside it, so the
// .gltf never names a file that is not there. A 'snapshot' glTF holds the
// scene's current pose (played at --time) without its animations. False with
// the reason in 'error'.
bool writeScene(base::PluginFactory& factory, const base::string& output, OutputFormat format,
                base::JSONLayout layout, const base::string& source, base::string& error,
                bool snapshot = false);

// The factory's scene as the bytes of a .glb (textures found as writeScene
// finds them); false with the reason in 'error'.
bool glbBytes(base::PluginFactory& factory, const base::string& source,
              base::vector<std::uint8_t>& bytes, base::string& error);

// Decodes the delta-coded indices of every mesh in place (--plain-indices).
void decodeIndices(base::PluginFactory& factory);

// The feature that writes an imported scene to 'output' (see import_run.h).
int writeSceneFeature(ImportedScene& scene, const base::string& output, OutputFormat format,
                      base::JSONLayout layout, bool snapshot = false);

} // namespace host
