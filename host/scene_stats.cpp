/*
 * Counts what an import left in a factory and formats those counts as the host's summary.
 * collectStats visits each plugin once. It tallies type names; for meshes it counts vertices
 * (items of positions) and faces through faceCount and primitiveFaces, for skins it counts joints,
 * and for scene objects it takes the world bounds from a scene walk plus the up axis.
 * resolvedAttribute follows links, so an array shared between meshes is still counted for each of
 * them. formatSummary turns a SceneStats into aligned text lines.
 */
#include "scene_stats.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_type_traits.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>
#include <scene_assimp/scene/scene_walk.h>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

// Matches an attribute holding a single T by its type name; holdsArray below matches an array of
// T.
template <class T>
bool holds(const base::Attribute& attribute) {
    return attribute.typeName() == base::TypeTraits<T>::n_name;
}

template <class T>
bool holdsArray(const base::Attribute& attribute) {
    return attribute.typeName() == base::TypeTraits<T>::n_array_name;
}

// Follows links, so a shared positions array still counts for this mesh. An absent attribute
// counts as 0.
std::uint32_t itemCount(const base::AttribMap& map, base::name_id name) {
    const base::Attribute* attribute = resolvedAttribute(map, name);
    return attribute ? attribute->size() : 0;
}

// A uint16 array of per-face sizes counts one face per item. A single uint16 size V divides the
// primitive's indexCount, or the mesh's whole index total when there is none, by V: 36 indices
// with V = 3 give 12 faces, and 10 give 3. Any other type counts 0.
std::uint64_t primitiveFaces(const base::AttribMap& primitive, std::uint32_t indexTotal) {
    const base::Attribute* vcounts = resolvedAttribute(primitive, scene::names::vcounts);
    if (!vcounts)
        return 0;
    if (holdsArray<std::uint16_t>(*vcounts))
        return vcounts->size();
    if (!holds<std::uint16_t>(*vcounts))
        return 0;
    const std::uint16_t faceSize = *static_cast<const std::uint16_t*>(vcounts->data());
    // A zero face size would divide by zero, so it counts no faces.
    if (faceSize == 0)
        return 0;
    std::uint32_t indices = indexTotal;
    const base::Attribute* count = resolvedAttribute(primitive, scene::names::indexCount);
    if (count && holds<std::uint32_t>(*count))
        indices = *static_cast<const std::uint32_t*>(count->data());
    return indices / faceSize;
}

// The world box of every mesh the scene's nodes place (a skin's through its
// base mesh), each mesh's stored box asked once.
base::box3d worldBounds(const base::IPlugin& sceneObject) {
    // Stays empty when no node places a mesh, and formatSummary then leaves out the bounds line.
    base::box3d bounds = base::box3d::empty();
    // Keyed by mesh, so a mesh placed by several nodes, or reached through several skins, has its
    // stored box computed once. Each placement is still joined under its own world transform.
    base::map<const base::IPlugin*, base::box3d> boxes;
    scene::SceneWalk walk;
    walk.object = [&](const base::IPlugin& child, scene::SceneWalk::NodeIndex,
                      const base::mat43& world) {
        const base::IPlugin* mesh = &child;
        // A skin is measured through its base mesh; a skin without one is skipped.
        if (child.className() == scene::names::skin) {
            const auto* base =
                child.findAttribute<base::ref<base::IPlugin>>(scene::names::baseMesh);
            mesh = base ? base->get() : nullptr;
        }
        if (!mesh || mesh->className() != scene::names::mesh)
            return;
        // fresh is true only on a mesh's first visit. A mesh without scene::IBounded keeps the
        // empty box it was given.
        auto [slot, fresh] = boxes.try_emplace(mesh, base::box3d::empty());
        if (fresh)
            if (auto* bounded = scene::query<scene::IBounded>(*mesh))
                bounded->computeBounds(slot->second, scene::boundsUseStored, false);
        bounds.unite(slot->second.transformed(world));
    };
    scene::walkScene(sceneObject, walk);
    return bounds;
}

} // namespace

const base::Attribute* resolvedAttribute(const base::AttribMap& map, base::name_id name) {
    // Inherited entries count. A link is replaced by its target, and a link that does not resolve
    // yields null.
    base::Attribute* attribute = map.findInherited(name);
    if (attribute)
        if (base::AttribLink* link = attribute->asLink())
            return link->resolve();
    return attribute;
}

std::uint64_t faceCount(const base::AttribMap& mesh) {
    const base::Attribute* primitives = resolvedAttribute(mesh, scene::names::primitives);
    if (!primitives)
        return 0;
    // asArray is called on a non-const pointer, hence the cast.
    auto* array = const_cast<base::Attribute*>(primitives)->asArray();
    if (!array)
        return 0;
    // Read once from the mesh and shared by every primitive that has no indexCount of its own.
    // Items that are null or not maps are skipped.
    const std::uint32_t indexTotal = itemCount(mesh, scene::names::indices);
    std::uint64_t faces = 0;
    for (base::Attribute* item : array->items())
        if (const base::AttribMap* primitive = item ? item->asMap() : nullptr)
            faces += primitiveFaces(*primitive, indexTotal);
    return faces;
}

SceneStats collectStats(const base::PluginFactory& factory) {
    SceneStats stats;
    const std::uint32_t count = factory.pluginCount();
    for (std::uint32_t id = 0; id < count; ++id) {
        base::ref<base::IPlugin> plugin = factory.plugin(id);
        if (!plugin)
            continue;
        const base::name_id type = plugin->className();
        // An empty type name is listed as "?" so its line still has a label.
        const std::string_view typeText = type.view().empty() ? "?" : type.view();
        // A linear search keeps the types in the order they first occur.
        auto slot = std::find_if(stats.types.begin(), stats.types.end(),
                                 [&](const auto& entry) { return entry.first == typeText; });
        if (slot == stats.types.end())
            stats.types.emplace_back(base::string(typeText), 1);
        else
            ++slot->second;

        if (type == scene::names::mesh) {
            MeshCounts mesh{plugin->name(), itemCount(*plugin, scene::names::positions),
                            faceCount(*plugin)};
            stats.vertices += mesh.vertices;
            stats.faces += mesh.faces;
            stats.meshes.push_back(std::move(mesh));
        } else if (type == scene::names::skin) {
            stats.joints += itemCount(*plugin, scene::names::joints);
        } else if (type == scene::names::scene) {
            // Each scene object overwrites both fields, so the scene with the highest id wins.
            stats.bounds = worldBounds(*plugin);
            stats.upAxis = SCENE_GET(*plugin, scene::scene_schema, upAxis);
        }
    }
    return stats;
}

base::string formatSummary(const SceneStats& stats, double seconds) {
    base::string out;
    auto line = [&](std::string_view label, std::uint64_t value) {
        char buffer[96];
        // Labels are padded to 20 characters and values right-aligned in 12. The 96-byte buffer
        // cuts off any line that would be longer.
        std::snprintf(buffer, sizeof buffer, "%-20.*s %12llu\n", int(label.size()), label.data(),
                      static_cast<unsigned long long>(value));
        out += buffer;
    };
    for (const auto& [type, count] : stats.types)
        line(type, count);
    line("meshes", stats.meshes.size());
    line("vertices", stats.vertices);
    line("faces", stats.faces);
    line("joints", stats.joints);
    char buffer[160];
    if (!stats.bounds.isEmpty()) {
        const base::box3d& b = stats.bounds;
        std::snprintf(buffer, sizeof buffer, "%-20s %.9g %.9g %.9g to %.9g %.9g %.9g (%c up)\n",
                      "bounds", b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z,
                      "xyz"[std::min<int>(stats.upAxis, 2)]);
        out += buffer;
    }
    // Seconds are printed with three decimals.
    std::snprintf(buffer, sizeof buffer, "%-20s %12.3f s\n", "time", seconds);
    out += buffer;
    return out;
}

} // namespace host
