// The host's `--list KINDS` (printed after the import, and after each --time):
// cameras and lights, one line per object with its name, the path of the node
// that carries it, its world position and view direction, and the values of
// its kind (a camera's vertical field of view as well, in degrees, as glTF
// files give it), so a user checks a camera rig at a glance; nodes, with each node's
// world position; poses, with each node's local translate, rotate and scale
// as read through the node (animated ones show the played values). The
// corpus sweep compares these lines with assimp's scene.
//
// World frames are composed through the nodes' own local transformations
// from each scene's root down, so the listing shows what the scene model
// computes, not what the importer was given.
//
// Line layout, fields separated by tabs:
//   camera NAME PATH  position X Y Z  direction X Y Z  focalLength F  sensor W H
//          verticalFov DEGREES
//   light  NAME PATH  position X Y Z  direction X Y Z  type T  color R G B
//          [cone DEGREES penumbra DEGREES] [size S ratio R]
//   NAME X Y Z                              (nodes)
//   NAME TX TY TZ RW RX RY RZ SX SY SZ      (poses)
//   NAME PATH VERTICES FACES MATERIALS      (meshes; materials joined by ", ")
// Nodes, poses and meshes are tables: one value a field, after a header line
// naming the columns unless the caller drops it. The tree is the node
// hierarchy, two blanks of indent a level: "node NAME" for a node, "TYPE
// NAME" for another object below it.
// PATH is the node names from the scene's root joined by '/'; an object no
// scene reaches has the path "-" and no position or direction.
#pragma once

#include <scene_assimp/base/b_math.h>
#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin_factory.h>

#include <string_view>

namespace host {

enum class ListKind { cameras, lights, nodes, poses, meshes, tree };

// Kinds from "cameras", "lights", "nodes", "poses", "meshes" and "tree",
// separated by commas; false with the reason in 'error' for anything else.
bool parseListKinds(std::string_view text, base::vector<ListKind>& kinds, base::string& error);

// Where an object sits in the world.
struct Placement {
    base::IPlugin* object = nullptr;
    base::string path; // empty when no scene reaches the object
    base::vec3d position{};
    base::vec3d direction{};
};

// Every object of 'type' in registration order, placed through the first
// path from a scene's root that reaches it.
base::vector<Placement> placements(const base::PluginFactory& factory, base::name_id type);

// The world transform of every node reachable from the roots of the
// factory's scenes, by node, parents composed before children.
struct NodeWorld {
    const base::IPlugin* node;
    base::mat43 world;
};
base::vector<NodeWorld> nodeWorlds(const base::PluginFactory& factory);

// The listing lines of the kinds asked for, in the order of ListKind; the
// tables with their header lines when 'headers'.
base::string formatListing(const base::PluginFactory& factory, const base::vector<ListKind>& kinds,
                           bool headers = true);

} // namespace host
