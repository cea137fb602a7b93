// What one import knows while it converts a scene read by assimp: the factory
// it creates objects in, the source scene, the format the file was read as,
// and what the converters hand to each other (materials for the meshes, the
// mesh and node made for each source one, embedded images, the array pool).
//
// The state lives for one import and is dropped with it, so nothing made by
// an import is kept alive, or linked to, by the next one.
#pragma once

#include "as_mesh.h"
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_refcnt.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <cstdint>
#include <string_view>

struct aiScene;
struct aiMesh;
struct aiNode;

namespace as {

// The source formats whose readers the conversion corrects for; in every
// other format a camera or light has its own position and field of view, in
// the space of its node, and Y is up.
enum class SourceFormat : std::uint8_t {
    other,
    // glTF and GLB: a camera also holds its node's translation as its
    // position, and its angle is the vertical field of view times the aspect.
    gltf,
    // 3DS: a camera or light holds its world position (at the frame the
    // file was saved at), and a node of the keyframer holds it too.
    threeDs,
    // Blender: Z is up.
    blend,
};

// The format of the model at 'path', by its extension in any letter case. A
// compressed file is named by its content ("a.glb.gz" is glTF).
SourceFormat sourceFormatOf(std::string_view path);

// The scene's "upAxis" value for a format: 2 (Z up) or 1 (Y up).
std::uint8_t upAxisOf(SourceFormat format) noexcept;

using NodeMap = base::map<base::string, base::ref<scene::INode>>;
using TextureList = base::vector<base::ref<scene::IBufferAdapter>>;

struct ImportState {
    // Sizes the per-source lists for 'scene'; every slot starts empty.
    ImportState(base::PluginFactory& factory, const aiScene& scene,
                SourceFormat format = SourceFormat::other);
    ImportState(const ImportState&) = delete;
    ImportState& operator=(const ImportState&) = delete;

    base::PluginFactory& factory;
    const aiScene& scene;
    const SourceFormat format;

    // By source material index; null for one not converted (yet).
    base::vector<base::ref<scene::IMaterial>> materials;
    // The object made for each source mesh, by its index in the scene.
    base::vector<base::ref<scene::IGeometry>> meshSlots;
    base::map<const aiMesh*, std::uint32_t> meshIndex;
    // The adapter over each embedded image, made on first use.
    TextureList embeddedTextures;
    SharedArrayPool arrayPool;
    // The node made for each source node: a node reached twice yields the
    // same object. Uncounted: the factory holds them.
    base::map<const aiNode*, scene::INode*> nodeMemo;
    // The scene object, once made (uncounted: the factory holds it).
    base::IPlugin* sceneObject = nullptr;
};

} // namespace as
