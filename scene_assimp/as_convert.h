// The converters that turn a scene read by assimp into scene objects, one
// per source concern and file. Each reads the source through the import
// state and records there what the later ones need; convertScene runs them
// in the order those needs impose.
#pragma once

#include "as_import_state.h"

struct aiMaterial;

namespace as {

// Converts the whole source scene: materials, the node tree with its meshes,
// the scene object, joints, animations, cameras and lights.
void convertScene(ImportState& state);

// One source material as a "principalMaterial" with its textures; null for
// assimp's default material (as_material.cpp).
base::ref<scene::IMaterial> importMaterial(ImportState& state, const aiMaterial* material);

// The texture of 'material' at (type, index) as a new texture object, or
// null when there is none or it cannot be read (as_texture.cpp).
base::ref<base::IPlugin> importTexture(ImportState& state, const aiMaterial* material,
                                       unsigned type, unsigned index);

// Converts one mesh, once per import; a mesh with bones becomes a skin. The
// mesh's material must be converted already (as_mesh.cpp).
base::ref<scene::IGeometry> importMesh(ImportState& state, aiMesh* mesh);

// Converts 'node' and everything below it (as_node.cpp).
base::ref<scene::INode> importNode(ImportState& state, const aiNode* node);

// Also keys each node converted by this import under its source name, where
// that differs from its unique name (first node wins), so joints and
// animation channels find nodes as assimp does (as_node.cpp).
void addSourceNames(const ImportState& state, NodeMap& nodesByName);

// Binds the joints of every skin to the nodes of the scene (as_skin.cpp).
void resolveJoints(ImportState& state, const NodeMap& nodesByName);

// Clips, layers and channels for the source animations, driving the nodes
// of 'nodesByName'; the scene-wide range and layer list go to the scene
// object (as_animation.cpp).
void importAnimations(ImportState& state, const NodeMap& nodesByName);

// Every light, then every camera, each below the node that carries its
// frame (as_camera_light.cpp).
void importCamerasAndLights(ImportState& state);

} // namespace as
