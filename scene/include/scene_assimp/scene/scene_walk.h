// The walk over a scene's node tree that every reader of a whole scene shares
// (previews, writers of other formats): depth first from the scene's "root",
// without recursion (imported hierarchies can be very deep), each node's
// world transform composed from its local one (or taken alone where it does
// not inherit its parent's), and a node that is its own ancestor never
// entered again. A node reached through two parents is visited once per path,
// since each path places it elsewhere.
#pragma once

#include <scene_assimp/base/b_export.h>
BASE_PUBLIC_BEGIN

#include <scene_assimp/base/b_math.h>
#include <scene_assimp/base/b_plugin.h>

#include <cstddef>
#include <functional>

namespace scene {

struct SceneWalk {
    // Index of the node in the order the walk enters nodes.
    using NodeIndex = std::size_t;
    static constexpr NodeIndex noParent = NodeIndex(-1);

    // A node is about to be entered below 'parent' (noParent for the root).
    // Answer false to leave it and everything below it out. Unset: every node
    // is entered.
    std::function<bool(const base::IPlugin& node, NodeIndex parent)> accept;
    // A node was entered as 'index'; 'world' already includes 'local'.
    std::function<void(const base::IPlugin& node, NodeIndex index, NodeIndex parent,
                       const base::mat43& local, const base::mat43& world)>
        node;
    // Any other child of a node (mesh, skin, camera, light, ...), in the
    // order of the node's "children".
    std::function<void(const base::IPlugin& object, NodeIndex owner, const base::mat43& world)>
        object;
};

// Walks 'sceneObject' (a "scene"); 'root' is the transform above its root
// node (identity, or a turn to another up axis). Does nothing without a root
// node.
void walkScene(const base::IPlugin& sceneObject, const SceneWalk& walk,
               const base::mat43& root = base::mat43::identity());

// Whether 'plugin' is a node (has a local transformation).
bool isNode(const base::IPlugin& plugin);

} // namespace scene

BASE_PUBLIC_END
