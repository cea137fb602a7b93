// The index delta coding of meshes (see scene_geometry.h): coding, decoding
// and the checks that keep a coded mesh decodable.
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

namespace {

// ---- Index delta coding ----

// The faces of one coded primitive: either every face has 'size' indices or
// 'perFace' lists them.
struct Layout {
    const AttribMap* primitive = nullptr;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    std::uint16_t size = 0;
    const Counts* perFace = nullptr;

    std::size_t faceCount() const { return size ? count / size : perFace->size(); }

    template <class F>
    void forEachFace(F&& f) const {
        std::uint32_t at = start;
        if (size == 3) {
            // Triangles, the common case, with 'f' compiled for their size.
            for (std::uint32_t i = 0; i < count / 3; ++i, at += 3)
                f(at, 3u);
        } else if (size) {
            for (std::uint32_t i = 0; i < count / size; ++i, at += size)
                f(at, std::uint32_t(size));
        } else {
            for (std::uint16_t n : *perFace) {
                f(at, std::uint32_t(n));
                at += n;
            }
        }
    }
};

// Whether the primitive's faces are coded (see scene_geometry.h), and where
// they lie in an index array of 'total' entries.
bool codedLayout(const AttribMap& primitive, std::size_t total, Layout& out) {
    const Attribute* vcounts = findResolved(primitive, names::vcounts);
    if (!vcounts)
        return false;
    if (vcounts->typeName() == ::base::TypeTraits<std::uint16_t>::n_name) {
        out.size = *static_cast<const std::uint16_t*>(vcounts->data());
        // A point has no second index to code against, and a size of 0 would
        // never leave its first face.
        if (out.size < 2 || out.size > 4)
            return false;
    } else if (vcounts->typeName() == ::base::TypeTraits<std::uint16_t>::n_array_name) {
        out.perFace = static_cast<const Counts*>(vcounts->data());
        if (out.perFace->empty())
            return false;
        for (std::uint16_t n : *out.perFace)
            if (n < 3)
                return false;
    } else {
        return false;
    }

    const std::uint32_t* start = valueOf<std::uint32_t>(primitive, names::indexStart);
    const std::uint32_t* count = valueOf<std::uint32_t>(primitive, names::indexCount);
    out.start = start ? *start : 0;
    if (out.start > total)
        return false;
    out.count = count ? *count : std::uint32_t(total - out.start);
    if (out.count > total - out.start)
        return false;
    // Faces that run past the range (or stop short of it) would code indices
    // of another primitive or of nothing.
    if (out.size)
        return out.count % out.size == 0;
    std::uint64_t sum = 0;
    for (std::uint16_t n : *out.perFace)
        sum += n;
    return sum == out.count;
}

// The coded primitives in order. A range that overlaps one coded before stays
// plain, so that decoding primitive by primitive undoes the coding exactly.
::base::vector<Layout> codedPrimitives(const AttribArray* primitives, std::size_t total) {
    ::base::vector<Layout> out;
    if (!primitives)
        return out;
    for (Attribute* item : primitives->items()) {
        const AttribMap* primitive = itemMap(item);
        Layout layout;
        if (!primitive || !codedLayout(*primitive, total, layout))
            continue;
        const bool overlaps = std::any_of(out.begin(), out.end(), [&](const Layout& l) {
            return layout.count && l.count && layout.start < l.start + l.count &&
                   l.start < layout.start + layout.count;
        });
        if (overlaps)
            continue;
        layout.primitive = primitive;
        out.push_back(layout);
    }
    return out;
}

// How far to rotate a face left so that its smallest index comes first. A
// face of 3 or 4 stays as it is only when its first index is strictly the
// smallest; otherwise the earliest later position holding the minimum leads.
std::uint32_t rotation(const std::uint32_t* c, std::uint32_t n) {
    if (n == 2)
        return c[1] < c[0] ? 1 : 0;
    const std::uint32_t* least = std::min_element(c, c + n);
    if (n > 4)
        return std::uint32_t(least - c);
    for (std::uint32_t j = 1; j < n; ++j)
        if (c[j] == *least)
            return j;
    return 0;
}

struct Face {
    std::uint32_t at;
    std::uint32_t n;
};

// Faces in ascending order of their channel-0 key (first, second, third,
// fourth index; a missing one counts as the largest value), stable. After the
// rotation the first index is the face's smallest, so it is bounded by the
// vertex count: a counting pass on it leaves only short runs to order by the
// rest of the key, which keeps big meshes linear. Keys spread far beyond the
// face count (stray indices) take the comparison sort.
std::array<std::uint32_t, 4> faceKey(const Indices& c0, const Face& f) {
    constexpr std::uint32_t missing = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t* c = c0.data() + f.at;
    return {c[0], c[1], f.n > 2 ? c[2] : missing, f.n > 3 ? c[3] : missing};
}

void sortFaces(::base::vector<Face>& faces, const Indices& c0) {
    auto less = [&](const Face& a, const Face& b) { return faceKey(c0, a) < faceKey(c0, b); };

    std::uint32_t largest = 0;
    for (const Face& f : faces)
        largest = std::max(largest, c0[f.at]);
    if (faces.size() < 64 || largest / 4 > faces.size()) {
        std::stable_sort(faces.begin(), faces.end(), less);
        return;
    }

    ::base::vector<std::uint32_t> next(std::size_t(largest) + 2, 0);
    for (const Face& f : faces)
        ++next[std::size_t(c0[f.at]) + 1];
    for (std::size_t i = 1; i < next.size(); ++i)
        next[i] += next[i - 1];
    ::base::vector<Face> sorted(faces.size());
    for (const Face& f : faces)
        sorted[next[c0[f.at]]++] = f;

    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && c0[sorted[j].at] == c0[sorted[i].at])
            ++j;
        const auto first = sorted.begin() + std::ptrdiff_t(i);
        const auto last = sorted.begin() + std::ptrdiff_t(j);
        if (j - i > 32) {
            std::stable_sort(first, last, less);
        } else {
            // Runs are a handful of faces around one vertex: an insertion
            // sort, stable and without the merge buffer of a general sort.
            for (auto k = first + 1; k < last; ++k)
                for (auto m = k; m > first && less(*m, *(m - 1)); --m)
                    std::iter_swap(m, m - 1);
        }
        i = j;
    }
    faces.swap(sorted);
}

// Rotates a face of 'n' indices left by 'r' (0 < r < n).
void rotateFace(std::uint32_t* c, std::uint32_t n, std::uint32_t r) {
    if (n > 4) {
        std::rotate(c, c + r, c + n);
        return;
    }
    std::uint32_t plain[4];
    std::copy_n(c, n, plain);
    for (std::uint32_t j = 0; j < n; ++j)
        c[j] = plain[(j + r) % n];
}

// Orders faces of one size whose first indices ascend already, run by run of
// faces sharing their first index, in place: the same stable order as
// sorting them all, without a face list or a second copy of the indices.
// Answers false, leaving the faces for the general sort, when a run is too
// long for an insertion sort; the runs already ordered keep the outcome the
// same, since a stable sort only keeps the order of faces of equal keys.
bool sortRunsInPlace(const Layout& layout, const ::base::vector<Indices*>& channels) {
    const Indices& c0 = *channels.front();
    const std::uint32_t n = layout.size, end = layout.start + layout.count;
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        return faceKey(c0, {a, n}) < faceKey(c0, {b, n});
    };
    auto swapFaces = [&](std::uint32_t a, std::uint32_t b) {
        for (Indices* channel : channels)
            std::swap_ranges(channel->data() + a, channel->data() + a + n, channel->data() + b);
    };
    for (std::uint32_t first = layout.start; first < end;) {
        std::uint32_t last = first + n;
        while (last < end && c0[last] == c0[first])
            last += n;
        if ((last - first) / n > 32)
            return false;
        for (std::uint32_t k = first + n; k < last; k += n)
            for (std::uint32_t m = k; m > first && less(m, m - n); m -= n)
                swapFaces(m, m - n);
        first = last;
    }
    return true;
}

// Orders the faces of a primitive in any order by their keys, through a
// face list and one scratch copy of a channel at a time.
void sortAllFaces(const Layout& layout, const ::base::vector<Indices*>& channels, Counts* perFace) {
    ::base::vector<Face> faces;
    faces.reserve(layout.faceCount());
    layout.forEachFace([&](std::uint32_t at, std::uint32_t n) { faces.push_back({at, n}); });
    sortFaces(faces, *channels.front());

    Indices scratch;
    scratch.reserve(layout.count);
    for (Indices* channel : channels) {
        scratch.clear();
        for (const Face& f : faces)
            scratch.insert(scratch.end(), channel->begin() + f.at, channel->begin() + f.at + f.n);
        std::copy(scratch.begin(), scratch.end(), channel->begin() + layout.start);
    }
    if (perFace)
        for (std::size_t i = 0; i < faces.size(); ++i)
            (*perFace)[i] = std::uint16_t(faces[i].n);
}

void encodePrimitive(const Layout& layout, const ::base::vector<Indices*>& channels,
                     Counts* perFace) {
    Indices& c0 = *channels.front();
    // Whether the rotated faces are in ascending key order already (most
    // exporters sweep their meshes so): those need no face list (as large as
    // the indices) nor a move.
    bool ordered = true;
    // Whether at least the faces' first indices ascend: then only runs of
    // faces around one vertex are out of order.
    bool firstsOrdered = true;
    Face previous{0, 0};
    layout.forEachFace([&](std::uint32_t at, std::uint32_t n) {
        if (std::uint32_t r = rotation(c0.data() + at, n))
            for (Indices* channel : channels)
                rotateFace(channel->data() + at, n, r);
        const Face face{at, n};
        if (previous.n != 0 && faceKey(c0, face) < faceKey(c0, previous)) {
            ordered = false;
            firstsOrdered = firstsOrdered && c0[previous.at] <= c0[at];
        }
        previous = face;
    });

    if (!ordered && firstsOrdered && layout.size)
        ordered = sortRunsInPlace(layout, channels);
    if (!ordered)
        sortAllFaces(layout, channels, perFace);

    // Each face relative to its predecessor's plain indices, kept aside as
    // the face is coded.
    std::uint32_t previous0 = 0, previous1 = 0;
    bool first = true;
    layout.forEachFace([&](std::uint32_t at, std::uint32_t n) {
        std::uint32_t* c = c0.data() + at;
        const std::uint32_t plain0 = c[0], plain1 = c[1];
        const std::uint32_t base = !first && c[0] == previous0 ? previous1 : c[0];
        c[1] -= base;
        for (std::uint32_t j = 2; j < n; ++j)
            c[j] -= c[0];
        if (!first)
            c[0] -= previous0;
        previous0 = plain0;
        previous1 = plain1;
        first = false;
    });
}

void decodePrimitive(const Layout& layout, std::span<std::uint32_t> indices) {
    const std::uint32_t* p = nullptr;
    layout.forEachFace([&](std::uint32_t at, std::uint32_t n) {
        std::uint32_t* c = indices.data() + at;
        if (p)
            c[0] += p[0];
        for (std::uint32_t j = 2; j < n; ++j)
            c[j] += c[0];
        c[1] += p && c[0] == p[0] ? p[1] : c[0];
        p = c;
    });
}

// The per-corner index arrays of a mesh: "indices" (or 'none' when the mesh
// has none) first, then every other one, which must follow its faces through
// rotation and sorting. Not takeable when one of them is linked, inherited,
// of another type or of another length than the first.
struct IndexChannels {
    ::base::vector<Indices*> list;
    bool takeable = true;

    void take(AttribMap& owner, name_id name) {
        Attribute* entry = owner.findEntry(name);
        if (!entry) {
            // An array seen only through a base map is another object's: it
            // could not follow the reordered faces.
            if (owner.findInherited(name))
                takeable = false;
            return;
        }
        if (entry->asLink() || entry->typeName() != ::base::TypeTraits<std::uint32_t>::n_array_name)
            takeable = false;
        else
            list.push_back(&static_cast<IndexAttribute*>(entry)->items());
    }
};

IndexChannels indexChannels(IMesh& mesh, Indices& none) {
    IndexChannels channels;
    channels.take(mesh, names::indices);
    if (channels.list.empty())
        channels.list.push_back(&none);
    for (name_id name : {names::positionIndices, names::normalIndices, names::tangentIndices})
        channels.take(mesh, name);
    for (name_id sets : {names::uvSets, names::colorSets})
        if (Attribute* entry = mesh.findEntry(sets)) {
            if (entry->asLink())
                channels.takeable = false;
            else if (AttribArray* array = entry->asArray())
                for (Attribute* item : array->items())
                    if (AttribMap* set = item ? item->asMap() : nullptr)
                        channels.take(*set, names::indices);
        }
    const std::size_t total = channels.list.front()->size();
    for (const Indices* channel : channels.list)
        if (channel->size() != total)
            channels.takeable = false;
    return channels;
}

void logChannelFailure(const IMesh& mesh) {
    ::base::logFormatted(::base::logScene, ::base::logDebug,
                         "Failed to encode delta channel for mesh '{}'! Shared or verbose index "
                         "channel detected.",
                         mesh.name());
}

} // namespace

// ---- Decoding ----

void decodeMeshIndices(std::span<std::uint32_t> indices, const AttribArray* primitives) {
    for (const Layout& layout : codedPrimitives(primitives, indices.size()))
        decodePrimitive(layout, indices);
}

Indices decodeMeshIndices(const AttribMap& mesh) {
    const Indices* stored = arrayOf<std::uint32_t>(mesh, names::indices);
    if (!stored)
        return {};
    Indices plain(*stored);
    if (isCoded(mesh))
        decodeMeshIndices(plain, mapArray(mesh, names::primitives));
    return plain;
}

// ---- IMesh ----

bool IMesh::deltaCompressIndices() {
    if (isCoded(*this))
        return false;

    Indices none;
    IndexChannels channels = indexChannels(*this, none);
    bool takeable = channels.takeable;
    const std::size_t total = channels.list.front()->size();
    const AttribArray* primitives = mapArray(*this, names::primitives);
    if (primitives && !ownsArray(*this, names::primitives))
        takeable = false;
    const ::base::vector<Layout> layouts =
        takeable ? codedPrimitives(primitives, total) : ::base::vector<Layout>();
    // Per-face counts are reordered with the faces, so they must be the
    // primitive's own.
    for (const Layout& layout : layouts)
        if (layout.perFace) {
            const Attribute* own = layout.primitive->findEntry(names::vcounts);
            if (!own || own->data() != layout.perFace)
                takeable = false;
        }
    if (!takeable) {
        logChannelFailure(*this);
        return false;
    }

    for (const Layout& layout : layouts) {
        Counts* perFace = nullptr;
        if (layout.perFace)
            perFace = const_cast<Counts*>(layout.perFace);
        encodePrimitive(layout, channels.list, perFace);
    }
    setAttribute(names::indicesDeltaCompression, std::uint8_t(1));
    return true;
}

bool IMesh::decodeIndices() {
    if (!isCoded(*this))
        return false;
    Attribute* entry = findEntry(names::indices);
    if (entry ? entry->asLink() ||
                    entry->typeName() != ::base::TypeTraits<std::uint32_t>::n_array_name
              : findInherited(names::indices) != nullptr)
        return false;
    if (entry)
        decodeMeshIndices(static_cast<IndexAttribute*>(entry)->items(),
                          mapArray(*this, names::primitives));
    setAttribute(names::indicesDeltaCompression, std::uint8_t(0));
    return true;
}

} // namespace scene
