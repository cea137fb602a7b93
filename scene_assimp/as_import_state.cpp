/*
 * Finds the source format of a model path and the up axis that format implies, and builds the
 * per-import state. sourceFormatOf takes the name of the content of a compressed path, then
 * compares its last extension, ignoring letter case, against a fixed table. The constructor sizes
 * one empty slot per source material, mesh and embedded texture, and indexes each mesh pointer by
 * its position in the scene.
 */
#include "as_import_state.h"

#include <scene_assimp/base/stream/b_fs_archive.h>

#include <assimp/scene.h>

#include <cctype>

namespace as {

namespace {

// Whether the text after the last '.' of the path's last component (split
// on '/' and '\\') is 'extension', in any letter case.
bool extensionIs(std::string_view path, std::string_view extension) noexcept {
    // Only the last path component counts, so a dot in a directory name such as "dir.gltf/model"
    // is never read as the extension.
    if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    const auto dot = path.rfind('.');
    // The length test rejects "model.gltfx" for "gltf" before any letter is compared; a path
    // without a dot never matches.
    if (dot == std::string_view::npos || path.size() - dot - 1 != extension.size())
        return false;
    // Only the path's letters are lowered, so 'extension' must be lower case; "Scene.GLB" then
    // matches "glb".
    for (std::size_t i = 0; i < extension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[dot + 1 + i])) != extension[i])
            return false;
    return true;
}

} // namespace

SourceFormat sourceFormatOf(std::string_view path) {
    struct Row {
        std::string_view extension;
        SourceFormat format;
    };
    constexpr Row rows[] = {{"gltf", SourceFormat::gltf},
                            {"glb", SourceFormat::gltf},
                            {"3ds", SourceFormat::threeDs},
                            {"prj", SourceFormat::threeDs},
                            {"blend", SourceFormat::blend}};
    const base::string inner = base::fs::innerName(path);
    for (const Row& row : rows)
        if (extensionIs(inner, row.extension))
            return row.format;
    return SourceFormat::other;
}

std::uint8_t upAxisOf(SourceFormat format) noexcept {
    // Blender gives 2 (Z up); every other format gives 1 (Y up).
    return format == SourceFormat::blend ? 2 : 1;
}

ImportState::ImportState(base::PluginFactory& factory, const aiScene& scene, SourceFormat format)
    : factory(factory), scene(scene), format(format), materials(scene.mNumMaterials),
      meshSlots(scene.mNumMeshes), embeddedTextures(scene.mNumTextures) {
    // If the same mesh pointer appears twice, emplace keeps its first index.
    for (std::uint32_t i = 0; scene.mMeshes && i < scene.mNumMeshes; ++i)
        meshIndex.emplace(scene.mMeshes[i], i);
}

} // namespace as
