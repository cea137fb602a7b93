// Bounds of meshes and skins: computed from the points, or the stored box
// when the mode honours it.
#include "scene_geometry_internal.h"
#include <scene_assimp/scene/scene_geometry.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_interfaces.h>

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace scene {

using namespace geometry_detail;

namespace {

// ---- Bounds ----

bool finite(const ::base::vec3f& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A box grown in single precision, as the points are: widening each point
// to double first gives the same box (the widening is exact and keeps the
// order) at several times the cost, on the longest loops of an import.
struct PointBox {
    ::base::box3f box = ::base::box3f::empty();
    bool any = false;

    void extend(const ::base::vec3f& p) {
        // NaN would stick to a min/max comparison; an infinite point would
        // make the box cover all space.
        if (finite(p)) {
            box.extend(p);
            any = true;
        }
    }
    ::base::box3d wide() const {
        if (!any)
            return ::base::box3d::empty();
        return {{box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z}};
    }
};

bool cachingMode(std::uint32_t mode) {
    return mode == boundsUpdate || mode == boundsCached;
}

bool honoursStored(std::uint32_t mode) {
    return mode == boundsUseStored || mode == boundsUpdate || mode == boundsCached;
}

using Positions = ::base::ArrayOf<::base::vec3f>;

// The box of the points that corners [from, to) use, the same box as growing
// it corner by corner, at a fraction of the cost: corners repeat each point
// several times and gather it from afar, so the used points are marked and
// then visited once, in order. Visiting in another order can only change the
// sign of a zero bound (the first point holding the least value wins, and
// only +0 and -0 are equal values with different bits), which is settled by
// finding the first corner at that zero. 'all' is the box of every point.
// Ranges with fewer corners than points are walked as they are.
PointBox cornerBox(const Positions& positions, const Indices& indices, std::size_t from,
                   std::size_t to, const PointBox& all) {
    const std::size_t count = positions.size();
    if (to - from < count) {
        // Fewer corners than points (one of many primitives): the corners are cheaper.
        PointBox box;
        for (std::size_t i = from; i < to; ++i)
            if (indices[i] < count)
                box.extend(positions[indices[i]]);
        return box;
    }
    ::base::vector<std::uint64_t> used((count + 63) / 64, 0);
    for (std::size_t i = from; i < to; ++i)
        if (const std::uint32_t v = indices[i]; v < count)
            used[v / 64] |= std::uint64_t(1) << (v % 64);
    std::size_t marked = 0;
    for (const std::uint64_t word : used)
        marked += std::size_t(std::popcount(word));

    PointBox box;
    if (marked == count) {
        box = all;
    } else {
        for (std::size_t v = 0; v < count; ++v)
            if (used[v / 64] >> (v % 64) & 1)
                box.extend(positions[v]);
    }
    if (!box.any)
        return box;
    auto firstZero = [&](std::size_t axis, float& bound) {
        if (bound != 0)
            return;
        for (std::size_t i = from; i < to; ++i)
            if (const std::uint32_t v = indices[i]; v < count) {
                const ::base::vec3f& p = positions[v];
                if (p[axis] == 0 && finite(p)) {
                    bound = p[axis];
                    return;
                }
            }
    };
    for (std::size_t axis = 0; axis < 3; ++axis) {
        firstZero(axis, box.box.min[axis]);
        firstZero(axis, box.box.max[axis]);
    }
    return box;
}

// The box of one primitive: its stored box when the mode honours it, the
// points its corners use (kept in the primitive when 'keep'), or all the
// points for a topology not known.
::base::box3d primitiveBox(AttribMap& primitive, std::uint32_t mode, bool keep,
                           const Positions& positions, const Indices& indices,
                           const PointBox& all) {
    const ::base::box3d* stored =
        honoursStored(mode) ? valueOf<::base::box3d>(primitive, names::bounds) : nullptr;
    if (stored)
        return *stored;
    if (!knownTopology(valueOf<std::uint8_t>(primitive, names::topology)))
        return all.wide();
    const std::uint32_t* start = valueOf<std::uint32_t>(primitive, names::indexStart);
    const std::uint32_t* count = valueOf<std::uint32_t>(primitive, names::indexCount);
    const std::size_t from = std::min<std::size_t>(start ? *start : 0, indices.size());
    const std::size_t to =
        count ? std::min<std::size_t>(from + *count, indices.size()) : indices.size();
    const ::base::box3d box = cornerBox(positions, indices, from, to, all).wide();
    if (keep)
        primitive.setAttribute(names::bounds, box);
    return box;
}

// Skins may name each other as base meshes; a cycle must not recurse forever.
thread_local unsigned g_boundsDepth = 0;
constexpr unsigned boundsDepthLimit = 32;

} // namespace

void IGeometry::computeBounds(::base::box3d& result, std::uint32_t, bool) {
    result = cachedBounds();
}

void IMesh::computeBounds(::base::box3d& result, std::uint32_t mode, bool) {
    using ::base::box3d;
    if (honoursStored(mode))
        if (const box3d* stored = findAttribute<box3d>(names::bounds)) {
            result = *stored;
            return;
        }
    result = box3d::empty();
    if (!get(*this, names::visible, true))
        return;

    // Both sides lvalues: an empty temporary on one side would copy the points.
    const Positions none;
    const Positions* found = findVecAttribute<::base::vec3f>(names::positions);
    const Positions& positions = found ? *found : none;
    Indices decoded;
    const Indices* indices = findVecAttribute<std::uint32_t>(names::positionIndices);
    if (!indices || indices->empty()) {
        indices = findVecAttribute<std::uint32_t>(names::indices);
        if (indices && isCoded(*this)) {
            decoded = *indices;
            decodeMeshIndices(decoded, mapArray(*this, names::primitives));
            indices = &decoded;
        }
    }

    PointBox all;
    for (const ::base::vec3f& p : positions)
        all.extend(p);

    const AttribArray* primitives = mapArray(*this, names::primitives);
    if (!primitives || !indices) {
        result = all.wide();
    } else {
        // Primitive boxes are kept only in this mesh's own primitives: a linked or
        // inherited list belongs to another mesh, whose geometry may differ.
        const bool keep = cachingMode(mode) && ownsArray(*this, names::primitives);
        for (Attribute* item : primitives->items()) {
            AttribMap* primitive = item ? item->asMap() : nullptr;
            if (!primitive)
                continue;
            result.unite(primitiveBox(*primitive, mode, keep, positions, *indices, all));
        }
    }
    if (cachingMode(mode))
        setAttribute(names::bounds, result);
}

// ---- ISkin ----

void ISkin::computeBounds(::base::box3d& result, std::uint32_t mode, bool recurse) {
    using ::base::box3d;
    if (honoursStored(mode))
        if (const box3d* stored = findAttribute<box3d>(names::bounds)) {
            result = *stored;
            return;
        }
    result = box3d::empty();
    using Ref = ::base::ref<::base::IPlugin>;
    const Ref* baseMesh = findAttribute<Ref>(names::baseMesh);
    IBounded* bounded =
        baseMesh && *baseMesh && baseMesh->get() != this ? query<IBounded>(**baseMesh) : nullptr;
    if (bounded && g_boundsDepth < boundsDepthLimit) {
        ++g_boundsDepth;
        try {
            bounded->computeBounds(result, mode, recurse);
        } catch (...) {
            --g_boundsDepth;
            throw;
        }
        --g_boundsDepth;
    }
    if (cachingMode(mode))
        setAttribute(names::bounds, result);
}

} // namespace scene
