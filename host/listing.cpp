/*
 * Builds plain-text listings of an imported scene from the objects of a plugin factory: cameras
 * and lights with their world position and view direction, the world position of each node, the
 * local poses of nodes, meshes with vertex, face and material counts, and an indented node tree.
 * placements() first collects every object of one class in factory order, then lets Walker descend
 * each scene's root to give each object the path and world transform where it first appears.
 * nodeWorlds() and appendTree() walk the same trees with explicit stacks instead. formatListing()
 * decides which parts appear, always in one fixed order.
 */
#include "listing.h"

#include "scene_stats.h"
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_type_traits.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>
#include <scene_assimp/scene/scene_schema.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace host {

namespace {

using Children = base::ArrayOf<base::ref<base::IPlugin>>;

// Turns the vertical field of view computed in radians into degrees.
constexpr double degreesPerRadian = 180.0 / std::numbers::pi;

// Answers null when the children entry is missing or has another type; the type name is checked
// first so that the static_cast only sees an array of plugin references.
const Children* childrenOf(const base::IPlugin& node) {
    const base::Attribute* found = node.findEntry(scene::names::children);
    if (!found || found->typeName() != base::TypeTraits<base::ref<base::IPlugin>>::n_array_name)
        return nullptr;
    return static_cast<const Children*>(
        const_cast<base::Attribute*>(found)->data(base::wholeValue));
}

// Walks a scene's node tree once, depth first, placing every object of the
// type met on the way. A node met again on the current path (a cycle) is not
// entered; an object keeps the first place it was met at.
class Walker {
public:
    // The slots point into the vector built by placements(), which must not grow while a walk
    // runs.
    Walker(base::name_id type, base::map<const base::IPlugin*, Placement*>& slots)
        : m_type(type), m_slots(slots) {}

    // A node that is not hierarchical or has no children array ends the descent there. The world
    // matrix composes parent before local, and the path joins names with "/": a camera under "Arm"
    // under root "Scene" gets the path "Scene/Arm".
    void walk(base::IPlugin& node, const base::mat43& parent, const base::string& parentPath) {
        const auto* hierarchical = scene::query<scene::IHierarchical>(node);
        if (!hierarchical || m_onPath.contains(&node))
            return;
        const Children* children = childrenOf(node);
        if (!children)
            return;
        const base::mat43 world = parent * hierarchical->localTransformation();
        const base::string path = parentPath.empty() ? node.name() : parentPath + "/" + node.name();
        // m_onPath holds only the nodes of the current path and is erased on the way out, so a
        // node shared by two branches is entered from both; only a cycle is refused.
        m_onPath.emplace(&node, true);
        for (const base::ref<base::IPlugin>& child : *children) {
            if (!child)
                continue;
            // An object of the listed class is placed and not descended into, so its own children
            // are not visited.
            if (child->className() == m_type) {
                place(*child, world, path);
                continue;
            }
            walk(*child, world, path);
        }
        m_onPath.erase(&node);
    }

private:
    void place(const base::IPlugin& object, const base::mat43& world, const base::string& path) {
        const auto slot = m_slots.find(&object);
        // Only objects collected by placements() have a slot. A placed object's path is never
        // empty because it contains at least the root's name, so a non-empty path means the object
        // was already placed, and the first place wins.
        if (slot == m_slots.end() || !slot->second->path.empty())
            return;
        Placement& placement = *slot->second;
        placement.path = path;
        placement.position = world.t;
        // The view direction is local -Z carried into world space and normalised.
        placement.direction = world.transformVector({0, 0, -1}).normalized();
    }

    base::name_id m_type;
    base::map<const base::IPlugin*, Placement*>& m_slots;
    base::map<const base::IPlugin*, bool> m_onPath;
};

// Never the locale's decimal comma: the lines are read back by scripts.
// Positions keep nine significant digits, float attributes seven.
void appendNumbers(base::string& line, std::string_view label, std::initializer_list<double> values,
                   int digits = 7, char separator = ' ') {
    // Each value is preceded by the separator. With an empty label and '\t', the numbers become
    // further tab-separated columns after a name.
    line += label;
    for (const double value : values) {
        char buffer[32];
        // general format with 'digits' significant digits: 1234567.891 with 9 digits gives
        // "1234567.89".
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits)
                .ptr;
        line += separator;
        line.append(buffer, end);
    }
}

// An absent attribute gives "unset" without reading it; values other than 0 to 3 give "other".
std::string_view lightTypeName(const base::IPlugin& light) {
    using L = scene::light_schema;
    if (!light.findEntry(L::lightType()))
        return "unset";
    switch (SCENE_GET(light, L, lightType)) {
    case 0:
        return "directional";
    case 1:
        return "point";
    case 2:
        return "spot";
    case 3:
        return "area";
    default:
        return "other";
    }
}

// Position and direction are printed only for objects found in a tree; unplaced ones are shown
// with "-" and no numbers. Any object that is not a camera is read as a light.
base::string line(const Placement& placement) {
    const base::IPlugin& object = *placement.object;
    base::string out = base::format("{}\t{}\t{}", object.className().view(), object.name(),
                                    placement.path.empty() ? base::string("-") : placement.path);
    const base::vec3d& p = placement.position;
    const base::vec3d& d = placement.direction;
    if (!placement.path.empty()) {
        appendNumbers(out, "\tposition", {p.x, p.y, p.z}, 9);
        appendNumbers(out, "\tdirection", {d.x, d.y, d.z}, 9);
    }
    if (object.className() == scene::names::camera) {
        using C = scene::camera_schema;
        const base::vec2f sensor = SCENE_GET(object, C, sensor);
        const float focal = SCENE_GET(object, C, focalLength);
        appendNumbers(out, "\tfocalLength", {focal});
        appendNumbers(out, "\tsensor", {sensor.x, sensor.y});
        // What files give (glTF's yfov), so a user can compare.
        appendNumbers(out, "\tverticalFov",
                      {2 * std::atan(0.5 * double(sensor.y) / double(focal)) * degreesPerRadian});
    } else {
        using L = scene::light_schema;
        const std::string_view type = lightTypeName(object);
        const base::vec3f color = SCENE_GET(object, L, color);
        out += "\ttype ";
        out += type;
        appendNumbers(out, "\tcolor", {color.x, color.y, color.z});
        // Cone and penumbra share one tab-separated field, the second label starting with a space.
        if (type == "spot") {
            appendNumbers(out, "\tcone", {SCENE_GET(object, L, spotConeAngle)});
            appendNumbers(out, " penumbra", {SCENE_GET(object, L, spotPenumbraAngle)});
        } else if (type == "area") {
            appendNumbers(out, "\tsize", {SCENE_GET(object, L, size)});
            appendNumbers(out, " ratio", {SCENE_GET(object, L, sizeRatio)});
        }
    }
    out += '\n';
    return out;
}

// The root node of every scene of the factory, in registration order. The
// factory holds the scenes, and they their roots, for as long as the caller
// holds the factory.
base::vector<const base::IPlugin*> sceneRoots(const base::PluginFactory& factory) {
    // Ids run from 0 to pluginCount() minus one. Null plugins, objects of other classes and scenes
    // whose root is unset are skipped.
    base::vector<const base::IPlugin*> roots;
    for (std::uint32_t id = 0; id < factory.pluginCount(); ++id) {
        base::ref<base::IPlugin> object = factory.plugin(id);
        if (!object || object->className() != scene::names::scene)
            continue;
        if (const auto* root = object->findAttribute<base::ref<base::IPlugin>>(scene::names::root);
            root && *root)
            roots.push_back(root->get());
    }
    return roots;
}

// The distinct materials of a mesh's primitives, joined by ", "; "-" for none.
base::string materialsOf(const base::IPlugin& mesh) {
    // The linear search keeps the first-seen order and drops repeated names, so two distinct
    // materials sharing a name appear once. Null items and items that are not maps are skipped.
    base::vector<base::string> names;
    if (const base::AttribArray* primitives = mesh.findArray(scene::names::primitives))
        for (base::Attribute* item : primitives->items())
            if (const base::AttribMap* primitive = item ? item->asMap() : nullptr)
                if (const auto* materials = primitive->findVecAttribute<base::ref<base::IPlugin>>(
                        scene::names::materials))
                    for (const base::ref<base::IPlugin>& material : *materials)
                        if (material &&
                            std::find(names.begin(), names.end(), material->name()) == names.end())
                            names.push_back(material->name());
    base::string out;
    for (const base::string& name : names)
        out += out.empty() ? name : ", " + name;
    return out.empty() ? base::string("-") : out;
}

base::string meshLine(const Placement& placement) {
    const base::IPlugin& mesh = *placement.object;
    // The vertex count is the size of the resolved positions attribute, or 0 when there is none.
    const base::Attribute* positions = resolvedAttribute(mesh, scene::names::positions);
    return base::format("{}\t{}\t{}\t{}\t{}\n", mesh.name(),
                        placement.path.empty() ? base::string("-") : placement.path,
                        positions ? positions->size() : 0u, faceCount(mesh), materialsOf(mesh));
}

// The node tree of every scene, depth first; a node met again on its own
// path (a document may say anything) is named but not entered.
void appendTree(const base::PluginFactory& factory, base::string& out) {
    // Children are pushed in reverse so that they are popped, and printed, in their stored order.
    struct Pending {
        const base::IPlugin* object;
        std::size_t depth;
    };
    for (const base::IPlugin* root : sceneRoots(factory)) {
        base::vector<Pending> pending{{root, 0}};
        base::vector<const base::IPlugin*> path;
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            // Cuts the path back to the ancestors of the entry about to print: after a depth-2
            // subtree, a depth-1 sibling keeps only the root.
            path.resize(std::min(path.size(), next.depth));
            const base::IPlugin& object = *next.object;
            out.append(2 * next.depth, ' ');
            out += base::format("{} {}\n", object.className().view(), object.name());
            // Every entry is printed, but only node-class objects that are not already among their
            // own ancestors are descended into; a root of another class prints alone.
            if (object.className() != scene::names::node ||
                std::find(path.begin(), path.end(), &object) != path.end())
                continue;
            path.push_back(&object);
            if (const Children* children = childrenOf(object))
                for (std::size_t c = children->size(); c-- > 0;)
                    if ((*children)[c])
                        pending.push_back({(*children)[c].get(), next.depth + 1});
        }
    }
}

} // namespace

// The kinds by name, in the order the usage message lists them.
constexpr std::pair<std::string_view, ListKind> kindNames[] = {
    {"cameras", ListKind::cameras}, {"lights", ListKind::lights}, {"nodes", ListKind::nodes},
    {"poses", ListKind::poses},     {"meshes", ListKind::meshes}, {"tree", ListKind::tree}};

// Splits on commas and needs exact words, so empty text or a trailing comma fails on the empty
// word. Repeats are kept. On failure, 'kinds' holds the words accepted before the bad one.
bool parseListKinds(std::string_view text, base::vector<ListKind>& kinds, base::string& error) {
    kinds.clear();
    while (true) {
        const auto comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        const auto* known = std::find_if(std::begin(kindNames), std::end(kindNames),
                                         [&](const auto& entry) { return entry.first == word; });
        if (known == std::end(kindNames)) {
            base::string names;
            for (const auto& [name, kind] : kindNames)
                names += base::format("{}{}", names.empty() ? "" : ", ", name);
            error = base::format("--list takes {} (several separated by commas), not '{}'", names,
                                 word);
            return false;
        }
        kinds.push_back(known->second);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

// Objects first take an empty path and zero position and direction; those no tree reaches keep
// them. The early return skips building slots and walking when nothing matches.
base::vector<Placement> placements(const base::PluginFactory& factory, base::name_id type) {
    base::vector<Placement> out;
    base::vector<base::ref<base::IPlugin>> scenes;
    const std::uint32_t count = factory.pluginCount();
    for (std::uint32_t id = 0; id < count; ++id) {
        base::ref<base::IPlugin> object = factory.plugin(id);
        if (!object)
            continue;
        if (object->className() == type)
            out.push_back(Placement{object.get(), {}, {}, {}});
        else if (object->className() == scene::names::scene)
            scenes.push_back(object);
    }
    if (out.empty())
        return out;

    // 'out' is not resized after this point, so these pointers stay valid through the walk.
    base::map<const base::IPlugin*, Placement*> slots;
    for (Placement& placement : out)
        slots.emplace(placement.object, &placement);
    Walker walker(type, slots);
    for (const base::ref<base::IPlugin>& sceneObject : scenes)
        if (const auto* root =
                sceneObject->findAttribute<base::ref<base::IPlugin>>(scene::scene_schema::root());
            root && *root)
            walker.walk(**root, base::mat43::identity(), {});
    return out;
}

// 'seen' spans all scenes, so a node reachable twice, in one scene or across scenes, is listed
// once, with the transform of the first visit. A root is taken whatever its class, but only
// node-class children are pushed. A node that is not hierarchical passes its parent's matrix on
// unchanged.
base::vector<NodeWorld> nodeWorlds(const base::PluginFactory& factory) {
    base::vector<NodeWorld> out;
    // A node listed under its own subtree is walked once.
    base::map<const base::IPlugin*, bool> seen;
    struct Pending {
        const base::IPlugin* node;
        base::mat43 parent;
    };
    base::vector<Pending> pending;
    for (const base::IPlugin* root : sceneRoots(factory)) {
        pending.push_back({root, base::mat43::identity()});
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            if (!seen.emplace(next.node, true).second)
                continue;
            const auto* hierarchical = scene::query<scene::IHierarchical>(*next.node);
            const base::mat43 world =
                hierarchical ? next.parent * hierarchical->localTransformation() : next.parent;
            out.push_back({next.node, world});
            if (const Children* children = childrenOf(*next.node))
                for (std::size_t c = children->size(); c-- > 0;)
                    if ((*children)[c] && (*children)[c]->className() == scene::names::node)
                        pending.push_back({(*children)[c].get(), world});
        }
    }
    return out;
}

// Sections come out as cameras, lights, nodes, poses, meshes, tree, whatever the order or
// repetition in 'kinds'. Only nodes, poses and meshes get a header line.
base::string formatListing(const base::PluginFactory& factory, const base::vector<ListKind>& kinds,
                           bool headers) {
    base::string out;
    const auto asked = [&](ListKind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    const auto header = [&](std::string_view columns) {
        if (headers)
            out += columns;
    };
    for (const ListKind kind : {ListKind::cameras, ListKind::lights}) {
        if (!asked(kind))
            continue;
        const base::name_id type =
            kind == ListKind::cameras ? scene::names::camera : scene::names::light;
        for (const Placement& placement : placements(factory, type))
            out += line(placement);
    }
    if (asked(ListKind::nodes) || asked(ListKind::poses)) {
        // Computed once and shared by the nodes and poses sections.
        const base::vector<NodeWorld> worlds = nodeWorlds(factory);
        if (asked(ListKind::nodes)) {
            header("name\tx\ty\tz\n");
            for (const NodeWorld& n : worlds) {
                out += n.node->name(true);
                appendNumbers(out, "", {n.world.t.x, n.world.t.y, n.world.t.z}, 9, '\t');
                out += '\n';
            }
        }
        if (asked(ListKind::poses)) {
            header("name\ttx\tty\ttz\trw\trx\try\trz\tsx\tsy\tsz\n");
            for (const NodeWorld& n : worlds) {
                // Poses are the local attributes; absent ones default to zero translation,
                // identity rotation and unit scale. The rotation is written w first.
                const auto t = scene::get(*n.node, scene::names::translate, base::vec3d{});
                const auto r = scene::get(*n.node, scene::names::rotate, base::quatf::identity());
                const auto s = scene::get(*n.node, scene::names::scale, base::vec3f{1, 1, 1});
                out += n.node->name(true);
                appendNumbers(out, "",
                              {t.x, t.y, t.z, double(r.w), double(r.x), double(r.y), double(r.z),
                               double(s.x), double(s.y), double(s.z)},
                              9, '\t');
                out += '\n';
            }
        }
    }
    if (asked(ListKind::meshes)) {
        header("name\tpath\tvertices\tfaces\tmaterials\n");
        for (const Placement& placement : placements(factory, scene::names::mesh))
            out += meshLine(placement);
    }
    if (asked(ListKind::tree))
        appendTree(factory, out);
    return out;
}

} // namespace host
