// The state of one export, shared by its units: the document, and what each
// scene object already became (so that a material, texture or mesh used many
// times is written once). Skins and animations find the glTF nodes by the
// walk's node index, and meshes by mesh object.
#pragma once

#include "gltf_document.h"
#include <scene_assimp/base/b_math.h>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

namespace gltf {

// An affine transform in double precision (the scene's matrices are single
// precision; composing and inverting them in double keeps world positions).
using Affine = base::base_mat43<double, double, base::mat33d>;

Affine toAffine(const base::mat43& m);
Affine inverse(const Affine& a);

constexpr std::int32_t none = -1;

// The entry 'name' of 'map' with links followed (meshes split from one
// source share their arrays through links), or null.
inline const base::Attribute* valueEntry(const base::AttribMap& map, base::name_id name) {
    const base::Attribute* entry = map.findInherited(name);
    if (base::AttribLink* link = entry ? const_cast<base::Attribute*>(entry)->asLink() : nullptr)
        return link->resolve();
    return entry;
}

// The array 'name' of 'map' when it holds T items, else null; unlike a typed
// lookup of another type, asking does not log.
template <class T>
const base::ArrayOf<T>* arrayOf(const base::AttribMap& map, base::name_id name) {
    const base::Attribute* entry = valueEntry(map, name);
    return entry && entry->typeName() == base::TypeTraits<T>::n_array_name
               ? map.findVecAttribute<T>(name)
               : nullptr;
}

struct Export {
    explicit Export(const ExportOptions& options) : doc(options) {}

    Document doc;
    std::unordered_map<const base::IPlugin*, std::int32_t> materials;
    // Texture coordinate sets each glTF material's textures read (the
    // highest texCoord + 1); a primitive must have that many.
    std::unordered_map<std::int32_t, std::uint32_t> texCoordSets;
    std::uint32_t texCoordsOfMaterial = 0; // while a material is being written
    // Texture objects, by object: the glTF texture, or none when left out.
    std::unordered_map<const base::IPlugin*, std::int32_t> textures;
    // Images by source (the file read, or the scene's bytes), and samplers by wrap modes.
    std::map<base::string, std::int32_t> images;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> samplers;
    // Meshes by mesh object and, for baked copies, the node they were baked for.
    std::map<std::pair<const base::IPlugin*, std::size_t>, std::int32_t> meshes;
    // Every node the walk entered, by walk index (for skins and animations).
    struct WalkNode {
        const base::IPlugin* node = nullptr;
        std::uint32_t gltf = 0;
        std::size_t parent = std::size_t(-1); // walk index; -1 for the root
        Affine world = Affine::identity();    // its glTF world transform
        Affine rest = Affine::identity();     // what the glTF transform leaves out
        bool baked = false;
        // The glTF transform is the node's own translate, rotate and scale
        // (turned to +Y at the root): its channels can be written as keyed.
        bool plain = false;
    };
    base::vector<WalkNode> walk;
    // The turn from the scene's up axis to +Y, above the root.
    Affine up = Affine::identity();
    // Skins met on the walk, written once every node is placed.
    struct SkinUse {
        const base::IPlugin* skin;
        const base::IPlugin* mesh;
        std::size_t owner; // walk index of the node listing it
    };
    base::vector<SkinUse> skins;
    // Nodes writeSkins added at the top of the scene (skinned meshes).
    base::vector<std::uint32_t> skinnedRoots;
};

// The glTF material for a scene material ("principalMaterial", "toonMaterial",
// others as a plain material), or none.
std::int32_t materialIndex(Export& ex, const base::IPlugin& material);

// Per-vertex joint influences of a skinned mesh, ready for JOINTS_n and
// WEIGHTS_n: 'sets' groups of four per vertex, zero-weight slots on joint 0,
// the weights of each vertex summing to 1.
struct SkinWeights {
    std::uint32_t sets = 0;
    bool shortJoints = false;           // uint16 joint indices (more than 256 joints)
    base::vector<std::uint16_t> joints; // vertices x sets x 4
    base::vector<float> weights;        // vertices x sets x 4
};

// The glTF mesh of a "mesh" object, its vertices moved by 'bake' when given
// ('bakeKey' tells baked copies apart), or skinned with 'skin' (keyed by
// 'bakeKey' too); none when nothing of it can be written.
std::int32_t meshIndex(Export& ex, const base::IPlugin& mesh, const Affine* bake,
                       std::size_t bakeKey, const SkinWeights* skin = nullptr);

// The skins of ex.skins: a glTF skin and a root node carrying the skinned
// mesh for each, or the mesh unskinned (one warning) where its joints are not
// all exported.
void writeSkins(Export& ex);

// Each animation layer of 'scene' as a glTF animation (see gltf_animation.cpp).
void writeAnimations(Export& ex, const base::IPlugin& scene);

// An image as PNG or JPEG bytes ready to embed, with its MIME type; empty
// when it cannot be decoded. 'texels' are b, g, r, a rows.
struct ImageBytes {
    base::vector<std::uint8_t> bytes;
    const char* mime = "image/png";
    const char* extension = "png";
};
bool encodedImage(std::span<const std::uint8_t> file, ImageBytes& out);
bool texelImage(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                ImageBytes& out);
// Single-channel data images to pack: width x height values.
struct Plane {
    std::uint32_t width = 0, height = 0;
    base::vector<std::uint8_t> values;
};
// One channel of an image file (0 red .. 3 alpha, 4 their mean of r, g, b).
bool decodePlane(std::span<const std::uint8_t> file, int channel, Plane& out);
// An RGB PNG of the larger size of the planes, each plane (or 'fill') in its
// channel, resampled by nearest texel.
bool packPlanes(const Plane* planes[3], const std::uint8_t fill[3], ImageBytes& out);

} // namespace gltf
