// Lookups shared by the geometry sources (index coding, bounds, validation):
// they log nothing and follow links, for attributes that may hold one of
// several types.
#pragma once

#include <scene_assimp/scene/scene_interfaces.h>

#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_attribute.h>

// Shared by the library's sources only: kept out of its exported symbols.
#pragma GCC visibility push(hidden)
namespace scene::geometry_detail {

using ::base::AttribArray;
using ::base::AttribMap;
using ::base::Attribute;
using ::base::name_id;
using Indices = ::base::ArrayOf<std::uint32_t>;
using Counts = ::base::ArrayOf<std::uint16_t>;
using IndexAttribute = ::base::TypedVectorAttribute<std::uint32_t>;

// The entry here or inherited, its link followed.
const Attribute* findResolved(const AttribMap& map, name_id name);

template <class T>
const T* valueOf(const AttribMap& map, name_id name) {
    const Attribute* found = findResolved(map, name);
    return found && found->typeName() == ::base::TypeTraits<T>::n_name
               ? static_cast<const T*>(found->data())
               : nullptr;
}

template <class T>
const ::base::ArrayOf<T>* arrayOf(const AttribMap& map, name_id name) {
    const Attribute* found = findResolved(map, name);
    return found && found->typeName() == ::base::TypeTraits<T>::n_array_name
               ? static_cast<const ::base::ArrayOf<T>*>(found->data())
               : nullptr;
}

const AttribArray* mapArray(const AttribMap& map, name_id name);
// Whether 'map' holds the array 'name' itself: not through a link and not
// inherited from a base map.
bool ownsArray(const AttribMap& map, name_id name);
const AttribMap* itemMap(Attribute* item);
// Primitive topologies the geometry code understands; a primitive without
// one counts as known. Separate-index primitives give positions, normals and
// tangents their own index arrays.
constexpr std::uint8_t topologySeparateIndices = 2;
inline bool knownTopology(const std::uint8_t* topology) {
    return !topology || *topology == 1 || *topology == topologySeparateIndices || *topology == 4 ||
           *topology == 6;
}

// Whether the mesh's indices are delta coded.
bool isCoded(const AttribMap& mesh);

} // namespace scene::geometry_detail
#pragma GCC visibility pop
