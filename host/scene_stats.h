// Counts of what an import left in a factory: objects per type, vertices,
// faces and joints, and the counts of every mesh. The host prints them as its
// summary; the corpus sweep compares the per-mesh counts with assimp's own.
//
// Arrays that the importer's shared-array pool replaced by links are counted
// through the link, so a mesh that shares its positions with another still
// reports its own vertex count.
#pragma once

#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_math.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <cstdint>
#include <utility>

namespace host {

struct MeshCounts {
    base::string name;
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
};

struct SceneStats {
    // Type name and object count, in the order the types first occur.
    base::vector<std::pair<base::string, std::uint32_t>> types;
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
    std::uint64_t joints = 0;
    // One entry per "mesh" object, in instance-id order.
    base::vector<MeshCounts> meshes;
    // The newest scene's meshes in world space, as the file's axes have them
    // (not turned to any up axis), and the axis the scene says is up (0 x,
    // 1 y, 2 z). Empty without meshes placed by a node.
    base::box3d bounds = base::box3d::empty();
    std::uint8_t upAxis = 1;
};

// The attribute under 'name' (inherited entries included) with a link
// followed to its target; null when absent or when the link does not resolve.
const base::Attribute* resolvedAttribute(const base::AttribMap& map, base::name_id name);

// Faces of a mesh: per primitive, a single face size V counts indexCount / V
// (the whole index array when the primitive has no range), a per-face array
// counts its items.
std::uint64_t faceCount(const base::AttribMap& mesh);

SceneStats collectStats(const base::PluginFactory& factory);

// One line per type with its count, then meshes, vertices, faces, joints, the
// bounds with the up axis, and the time.
base::string formatSummary(const SceneStats& stats, double seconds);

} // namespace host
