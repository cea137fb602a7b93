/*
 * Walks a scene depth first from the node in its "root" attribute through each node's "children",
 * reporting every node and every non-node child to the SceneWalk callbacks. An explicit stack of
 * frames stands in for recursion; each frame keeps the node's world matrix, its children array and
 * the position of the next child to visit. A node is reported with its local and world matrices
 * when entered, and a non-node child with its parent's index and world matrix. A node rejected by
 * accept, or already on the path from the root, is skipped together with everything below it.
 */
#include <scene_assimp/scene/scene_walk.h>

#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <unordered_set>

namespace scene {

bool isNode(const base::IPlugin& plugin) {
    // A node is any plugin answering the IHierarchical interface; everything else is reported as
    // an object.
    return query<IHierarchical>(plugin);
}

void walkScene(const base::IPlugin& sceneObject, const SceneWalk& walk, const base::mat43& root) {
    using PluginRef = base::ref<base::IPlugin>;
    const PluginRef* rootRef = sceneObject.findAttribute<PluginRef>(names::root);
    const base::IPlugin* rootNode = rootRef ? rootRef->get() : nullptr;
    if (!rootNode || !isNode(*rootNode))
        return;

    struct Frame {
        const base::IPlugin* node;
        SceneWalk::NodeIndex index;
        base::mat43 world;
        const base::ArrayOf<PluginRef>* children;
        std::size_t next;
    };
    base::vector<Frame> stack;
    std::unordered_set<const base::IPlugin*> onPath;
    SceneWalk::NodeIndex entered = 0;
    auto enter = [&](const base::IPlugin& node, SceneWalk::NodeIndex parent,
                     const base::mat43& above) {
        // onPath holds only the current ancestors, so a node shared by two parents is entered once
        // under each; only a cycle back to an ancestor is cut.
        if (onPath.count(&node) || (walk.accept && !walk.accept(node, parent)))
            return;
        const base::mat43 local = query<IHierarchical>(node)->localTransformation();
        // With inheritsTransform off, the node's world is its local matrix and the parent's world
        // is ignored.
        const base::mat43 world =
            SCENE_GET(node, node_schema, inheritsTransform) ? above * local : local;
        // Indices are taken only for accepted nodes, so they run 0, 1, 2… in entry order with no
        // gaps.
        const SceneWalk::NodeIndex index = entered++;
        if (walk.node)
            walk.node(node, index, parent, local, world);
        onPath.insert(&node);
        stack.push_back({&node, index, world, node.findVecAttribute<PluginRef>(names::children),
                         std::size_t(0)});
    };
    enter(*rootNode, SceneWalk::noParent, root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.children || frame.next >= frame.children->size()) {
            // Leaving the path here lets the same node be entered again under a later parent.
            onPath.erase(frame.node);
            stack.pop_back();
            continue;
        }
        // The position advances before enter() runs, because pushing a frame may move the stack
        // and leave frame dangling.
        const base::IPlugin* child = (*frame.children)[frame.next++].get();
        if (!child)
            continue;
        if (isNode(*child)) {
            // enter() may reallocate the stack.
            const base::mat43 world = frame.world;
            enter(*child, frame.index, world);
        } else if (walk.object) {
            walk.object(*child, frame.index, frame.world);
        }
    }
}

} // namespace scene
