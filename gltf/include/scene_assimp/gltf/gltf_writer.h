// glTF 2.0 writer: turns a scene of the scene model (an import, or a scene
// document read back) into a .glb file or a .gltf file with its side files.
//
// It reads only the scene model: the scene's node tree (through the shared
// walk of scene_walk.h), meshes, skins, materials, textures, cameras, lights
// and the animation layers that drive the nodes.
// Nodes keep their translation, rotation and scale; the scene's up axis is
// turned to glTF's +Y at the root; what glTF cannot hold of a node (shear) is
// baked into the vertices of its meshes. Problems of the scene (no
// positions, indices out of range, NaN positions, images that cannot be
// read) are logged as warnings on the scene channel and the offending part is
// left out, so that the file written is always valid glTF. The README's
// export section maps every attribute to where it goes, or why it is dropped.
#pragma once

#include <scene_assimp/base/b_export.h>
BASE_PUBLIC_BEGIN

#include <scene_assimp/base/b_math.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/base/stream/b_stream.h>

#include <cstdint>

namespace gltf {

enum class Container : std::uint8_t {
    binary, // .glb: JSON, buffer and images in one file
    text    // .gltf: JSON, with the buffer and images as side files beside it
};

struct ExportOptions {
    Container container = Container::binary;
    // Folders a relative texture path is looked up in, in order, each ending
    // in '/' (the model's folder, then the factory's).
    base::vector<base::string> textureFolders;
    // The name side files of a .gltf start with ("car" gives car.bin,
    // car_0.png, ...); a plain file name, never a path.
    base::string sideName = "scene";
    // Image files larger than this are left out.
    std::uint64_t maxImageBytes = std::uint64_t(512) << 20;
    // False: the scene's current pose alone (a snapshot), without animations.
    bool animations = true;
};

// A file a .gltf refers to, to be written in the folder of the .gltf under
// 'name' (a plain file name made by the writer, never taken from the scene).
struct SideFile {
    base::string name;
    base::vector<std::uint8_t> bytes;
};

// What went out, for summaries and tests.
struct ExportCounts {
    std::uint32_t nodes = 0, meshes = 0, primitives = 0, materials = 0, textures = 0, images = 0,
                  cameras = 0, lights = 0, skins = 0, animations = 0;
    std::uint64_t vertices = 0, triangles = 0, lines = 0, points = 0;
    // Animation channels written from their keys, channels sampled from the
    // scene's own evaluation (curves glTF cannot express), and their samples.
    std::uint64_t keyedChannels = 0, sampledChannels = 0, samples = 0;
    std::uint32_t warnings = 0;
};

// Writes 'scene' (a "scene" object of 'factory') to 'out'. With
// Container::text the side files are added to 'sideFiles' for the caller to
// write. False when 'out' fails; problems of the scene only warn.
bool exportScene(const base::PluginFactory& factory, const base::IPlugin& scene,
                 const ExportOptions& options, base::Stream& out, base::vector<SideFile>& sideFiles,
                 ExportCounts* counts = nullptr);

// The scene object of 'factory' (the newest "scene"), or null.
base::ref<base::IPlugin> sceneOf(const base::PluginFactory& factory);

// The turn from a scene's up axis (0 x, 1 y, 2 z) to glTF's +Y up.
base::mat33d upTurn(std::uint8_t upAxis);

// The generator text written to asset.generator.
std::string_view generatorName() noexcept;

} // namespace gltf

BASE_PUBLIC_END
