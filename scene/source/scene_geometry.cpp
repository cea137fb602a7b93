// Geometry behaviour shared by every kind: primitive layouts, the lookups
// of the geometry sources, and the decoding of stored line and hair starts.
#include "scene_geometry_internal.h"
#include <scene_assimp/scene/scene_geometry.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace scene {

using namespace geometry_detail;

namespace geometry_detail {

// The entry is looked up in this map and then in its base maps; when it is a link, the result is
// whatever the link resolves to.
const Attribute* findResolved(const AttribMap& map, name_id name) {
    Attribute* found = map.findInherited(name);
    if (found)
        if (::base::AttribLink* link = found->asLink())
            found = link->resolve();
    return found;
}

const AttribArray* mapArray(const AttribMap& map, name_id name) {
    const Attribute* found = findResolved(map, name);
    return found ? const_cast<Attribute*>(found)->asArray() : nullptr;
}

bool ownsArray(const AttribMap& map, name_id name) {
    // findEntry looks only at this map, so an array inherited from a base map counts as not owned,
    // and so does a link.
    Attribute* entry = const_cast<AttribMap&>(map).findEntry(name);
    return entry && !entry->asLink() && entry->asArray();
}

const AttribMap* itemMap(Attribute* item) {
    return item ? item->asMap() : nullptr;
}

// A missing flag, or one stored as another type, counts as not coded.
bool isCoded(const AttribMap& mesh) {
    const std::uint8_t* flag = valueOf<std::uint8_t>(mesh, names::indicesDeltaCompression);
    return flag && *flag;
}

} // namespace geometry_detail

FaceSizes faceSizes(const AttribMap& primitive) {
    FaceSizes sizes;
    // A single stored count gives every face the same size; otherwise 'each' is the per-face
    // array, or null when it is absent or of another type.
    if (const std::uint16_t* single = valueOf<std::uint16_t>(primitive, names::vcounts))
        sizes.single = *single;
    else
        sizes.each = arrayOf<std::uint16_t>(primitive, names::vcounts);
    return sizes;
}

IndexRange primitiveRange(const AttribMap& primitive, std::size_t indexCount) {
    IndexRange range;
    // Both ends are clamped to the index array. For example, with 10 indices and start 4, no count
    // gives [4, 10) and a count of 20 also ends at 10, while a start of 12 gives the empty range
    // [10, 10).
    range.begin = std::min<std::size_t>(get(primitive, names::indexStart, 0u), indexCount);
    range.end = range.begin + std::min<std::size_t>(get(primitive, names::indexCount,
                                                        std::uint32_t(indexCount - range.begin)),
                                                    indexCount - range.begin);
    return range;
}

// ---- IGeometry ----

IGeometry::IGeometry(::base::IPluginDesc* descriptor, ::base::PluginFactory* factory,
                     std::uint32_t id)
    : ::base::IPlugin(descriptor, factory, id) {
    // The registration lets queries for IBounded find this geometry.
    addInterface(static_cast<IBounded*>(this));
}

base::box3d IGeometry::cachedBounds() const {
    // With no stored bounds the result is the empty box.
    return get(*this, names::bounds, ::base::box3d::empty());
}

// ---- Lines and hair ----

namespace {

// Stored starts are differences; a running sum restores them. A linked array
// belongs to its owner, which decodes it itself.
void decodeStarts(AttribMap& object, name_id startsName) {
    Attribute* starts = object.findEntry(startsName);
    Attribute* flag = object.findEntry(names::indicesDeltaCompression);
    // Nothing is decoded unless both entries are this object's own and hold exactly the expected
    // types.
    if (!starts || !flag || starts->asLink() ||
        starts->typeName() != ::base::TypeTraits<std::uint32_t>::n_array_name ||
        flag->typeName() != ::base::TypeTraits<std::uint8_t>::n_name)
        return;
    auto& value = *static_cast<std::uint8_t*>(flag->data());
    if (!value)
        return;
    Indices& a = static_cast<IndexAttribute*>(starts)->items();
    // For example, stored starts {0, 3, 2, 4} become {0, 3, 5, 9}.
    for (std::size_t i = 1; i < a.size(); ++i)
        a[i] += a[i - 1];
    // Clearing the flag in place keeps a later call from summing the starts a second time.
    value = 0;
}

} // namespace

void ILines::postLoad() {
    // The base class runs its own post-load step before the starts are decoded.
    IGeometry::postLoad();
    decodeStarts(*this, names::linesStart);
}

void IHair::postLoad() {
    IGeometry::postLoad();
    decodeStarts(*this, names::curvesStart);
}

} // namespace scene
