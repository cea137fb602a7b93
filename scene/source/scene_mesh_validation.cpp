// Mesh validation: every problem found is logged, one line each, and the
// mesh is answered unusable when it cannot be drawn.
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

// ---- Validation ----

// One log line of the validation of 'mesh'.
struct Report {
    // Passed to the log before the caller's arguments, so the first {} of every format string
    // takes the mesh name.
    const ::base::string name;

    template <class... A>
    void operator()(int level, const char* fmt, const A&... args) const {
        ::base::logFormatted(::base::logScene, level, fmt, name, args...);
    }
};

// Spreads a vector into four floats and sets 'n' to how many are real: 2 for vec2f, 4 for vec4f,
// and 3 for any other type, read through x, y and z.
template <class V>
std::array<float, 4> components(const V& v, std::size_t& n) {
    if constexpr (std::is_same_v<V, ::base::vec2f>) {
        n = 2;
        return {v.x, v.y, 0, 0};
    } else if constexpr (std::is_same_v<V, ::base::vec4f>) {
        n = 4;
        return {v.x, v.y, v.z, v.w};
    } else {
        n = 3;
        return {v.x, v.y, v.z, 0};
    }
}

// Checks each item in turn, logging one line per bad item, then checks the count. Only a count
// mismatch turns 'result' false; NaN, Inf, zero and unnormalized items are only logged.
template <class Items>
void checkVectors(const Report& report, const Items& items, const char* label, std::size_t expected,
                  bool zeroTest, bool unitTest, bool& result) {
    for (const auto& item : items) {
        std::size_t n = 0;
        const std::array<float, 4> c = components(item, n);
        // A NaN item is reported once and skips the zero and unit tests.
        if (std::any_of(c.begin(), c.begin() + n, [](float x) { return std::isnan(x); })) {
            report(::base::logError, "validate |{}| Nan detected in the {}!", label);
            continue;
        }
        // Inf, zero length and unnormalized are exclusive branches, so an infinite or zero item
        // never also warns as unnormalized.
        if (std::any_of(c.begin(), c.begin() + n, [](float x) { return std::isinf(x); })) {
            report(::base::logError, "validate |{}| Inf detected in the {}!", label);
        } else if (zeroTest &&
                   std::all_of(c.begin(), c.begin() + n, [](float x) { return x == 0; })) {
            report(::base::logWarning, "validate |{}| Zero length detected in the {}!", label);
            continue;
        } else if (unitTest) {
            // Only x, y and z count, with a tolerance on the squared length: (0.6, 0.8, 0) gives
            // 1.0 and passes, while (1, 1, 0) gives 2 and warns.
            const float lengthSq = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
            if (std::fabs(lengthSq - 1.0f) > 1e-5f)
                report(::base::logWarning, "validate |{}| Unnormalized detected in the {}!", label);
        }
    }
    // An 'expected' of 0 skips this check, as happens for the positions themselves.
    if (expected && items.size() != expected) {
        report(::base::logError, "validate |{}| The {} and positions count doesn't match!", label);
        result = false;
    }
}

// Every entry of 'indices' at or past 'limit' is reported with its position.
void checkRange(const Report& report, const Indices& indices, std::size_t limit, const char* fmt) {
    // A hundred stray entries give a hundred log lines, each with its position as the second
    // argument.
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (indices[i] >= limit)
            report(::base::logError, fmt, i);
}

// The positions and every per-vertex array beside them; false when an array
// does not match the positions' count.
bool checkVertexArrays(const AttribMap& mesh, const Report& report,
                       const ::base::ArrayOf<::base::vec3f>* positions) {
    // 'result' turns false only through the count check in checkVectors; missing positions are
    // only logged.
    bool result = true;
    if (!positions)
        report(::base::logError, "validate |{}| The vertex positions are missing!");
    else
        checkVectors(report, *positions, "positions", 0, false, false, result);
    // Without positions, P is 0, which turns off every count comparison below.
    const std::size_t P = positions ? positions->size() : 0;

    // Normals and tangents get the zero and unit tests; velocities and the set arrays get neither.
    if (const auto* normals = mesh.findVecAttribute<::base::normal>(names::normals))
        checkVectors(report, *normals, "normals", P, true, true, result);
    if (const auto* tangents = mesh.findVecAttribute<::base::normal>(names::tangents))
        checkVectors(report, *tangents, "tangents", P, true, true, result);
    if (const auto* velocities = mesh.findVecAttribute<::base::vec3f>(names::velocities))
        checkVectors(report, *velocities, "velocities", P, false, false, result);
    // The per-vertex arrays of every colour and UV set; the last argument
    // only carries the item type.
    auto checkSetArray = [&](const AttribMap& set, name_id name, const char* label, auto item) {
        // The item argument is a default-made value whose type picks the lookup and the component
        // count.
        if (const auto* items = set.findVecAttribute<decltype(item)>(name))
            checkVectors(report, *items, label, P, false, false, result);
    };
    // Runs 'check' on each item of the named array that gives a map; other items are skipped.
    auto forEachSet = [&](name_id sets, auto&& check) {
        if (const AttribArray* array = mesh.findArray(sets))
            for (Attribute* item : array->items())
                if (const AttribMap* set = itemMap(item))
                    check(*set);
    };
    // A set may carry several of these arrays; each one present is compared with P on its own.
    forEachSet(names::colorSets, [&](const AttribMap& set) {
        checkSetArray(set, names::RGB, "rgb colors", ::base::vec3f{});
        checkSetArray(set, names::RGBA, "rgba colors", ::base::vec4f{});
    });
    forEachSet(names::uvSets, [&](const AttribMap& set) {
        checkSetArray(set, names::UV, "uv coordinates", ::base::vec2f{});
        checkSetArray(set, names::UVW, "uvw coordinates", ::base::vec3f{});
        checkSetArray(set, names::UVWQ, "uvwq coordinates", ::base::vec4f{});
    });
    return result;
}

// The start and count of one index array in a primitive, and what is said
// when one is missing.
struct RangeNames {
    name_id start;
    name_id count;
    const char* missingStart;
    const char* missingCount;
};

// Start and count are required once a mesh has several primitives.
void checkPrimitiveRange(const Report& report, const AttribMap& primitive, const RangeNames& names,
                         const Indices* array, bool required) {
    const auto* start = primitive.findAttribute<std::uint32_t>(names.start);
    const auto* count = primitive.findAttribute<std::uint32_t>(names.count);
    // With one primitive, start and count may be absent, and then its bounds go unchecked.
    if (required) {
        if (!start)
            report(::base::logError, names.missingStart);
        if (!count)
            report(::base::logError, names.missingCount);
    }
    // Widened to 64 bits so a large start plus count cannot wrap: start 4294967295 with count 2
    // would wrap to 1 in 32 bits and pass.
    if (start && count && array && std::uint64_t(*start) + *count > array->size())
        report(::base::logError, "validate |{}| Index offset/count out of bounds {}-{} out of {}!",
               *start, *count, array->size());
}

// The face sizes ("vcounts") must account for every index.
void checkFaceSizes(const Report& report, const AttribMap& primitive, const Indices* indices) {
    const Attribute* vcounts = findResolved(primitive, names::vcounts);
    if (vcounts && vcounts->typeName() == ::base::TypeTraits<std::uint16_t>::n_name) {
        const std::uint16_t v = *static_cast<const std::uint16_t*>(vcounts->data());
        // A single size must divide the whole index array: 12 indices pass with 3 or 4 and fail
        // with 5. A size of 0 is caught before the modulo, which would otherwise divide by zero.
        if (indices && (v == 0 || indices->size() % v))
            report(::base::logError, "validate |{}| Invalid face vertex count {}!", v);
    } else if (vcounts && vcounts->typeName() == ::base::TypeTraits<std::uint16_t>::n_array_name) {
        std::uint64_t sum = 0;
        for (std::uint16_t n : *static_cast<const Counts*>(vcounts->data()))
            sum += n;
        // Counts {3, 4} sum to 7, so they match an array of exactly 7 indices.
        if (indices && sum != indices->size())
            report(::base::logError,
                   "validate |{}| Invalid face vertex counts. Expected {}, got {}!",
                   indices->size(), sum);
    } else {
        // Also reached when vcounts is absent, since both branches above need it.
        report(::base::logWarning, "validate |{}| Found primitive from unknown type!!");
    }
}

// What the primitives say about the mesh's index arrays.
struct PrimitiveKinds {
    bool known = false;    // one of a known topology
    bool separate = false; // one whose positions, normals and tangents have their own indices
};

PrimitiveKinds checkPrimitives(const Report& report, const AttribArray* primitives,
                               const Indices* indices, const Indices* triIndices) {
    PrimitiveKinds kinds;
    if (!primitives) {
        report(::base::logWarning, "validate |{}| Mesh doesn't contain any primitives!");
        return kinds;
    }
    const RangeNames indexRange{names::indexStart, names::indexCount,
                                "validate |{}| Missing start index!",
                                "validate |{}| Missing index count!"};
    const RangeNames triangleRange{names::triIndexStart, names::triIndexCount,
                                   "validate |{}| Missing triangle start index!",
                                   "validate |{}| Missing triangle index count!"};
    // From two primitives on, each must state its start and count.
    const bool required = primitives->size() >= 2;
    for (Attribute* item : primitives->items()) {
        const AttribMap* primitive = itemMap(item);
        if (!primitive)
            continue;
        const auto* topology = primitive->findAttribute<std::uint8_t>(names::topology);
        // Ranges are checked only for known topologies, but face sizes are checked for every map
        // item.
        if (knownTopology(topology)) {
            kinds.known = true;
            checkPrimitiveRange(report, *primitive, indexRange, indices, required);
            // The triangle range is checked only when the mesh has triangulated indices.
            if (triIndices)
                checkPrimitiveRange(report, *primitive, triangleRange, triIndices, required);
            if (topology && *topology == topologySeparateIndices)
                kinds.separate = true;
        }
        checkFaceSizes(report, *primitive, indices);
    }
    return kinds;
}

// The indices of separate-index primitives, each against the array it picks from.
void checkSeparateIndices(const AttribMap& mesh, const Report& report, std::size_t P,
                          const Indices* positionIndices, const Indices* normalIndices,
                          const Indices* tangentIndices) {
    // Empty position indices only warn; with no positions, P is 0 and every position index present
    // is reported out of range.
    if (!positionIndices || positionIndices->empty())
        report(::base::logWarning, "validate |{}| Missing position indices!");
    if (positionIndices)
        checkRange(report, *positionIndices, P,
                   "validate |{}| Found position index out of range at position {}!");
    const auto* normals = mesh.findVecAttribute<::base::normal>(names::normals);
    // Normal and tangent indices are checked only when both the array and its indices exist.
    if (normals && normalIndices)
        checkRange(report, *normalIndices, normals->size(),
                   "validate |{}| Found normal index out of range at position {}!");
    const auto* tangents = mesh.findVecAttribute<::base::normal>(names::tangents);
    if (tangents && tangentIndices)
        checkRange(report, *tangentIndices, tangents->size(),
                   "validate |{}| Found tangent index out of range at position {}!");
}

} // namespace

// Answers false only when a per-vertex array's length differs from the positions'; every index
// problem is logged without changing the answer.
bool IMesh::validate() const {
    const Report report{name()};
    const auto* positions = findVecAttribute<::base::vec3f>(names::positions);
    const bool result = checkVertexArrays(*this, report, positions);
    const std::size_t P = positions ? positions->size() : 0;

    const AttribArray* primitives = findArray(names::primitives);
    // Coded indices would report their differences as out of range.
    const Indices* indices = findVecAttribute<std::uint32_t>(names::indices);
    Indices decoded;
    // Decoded into a copy, so the stored coded indices stay as they are.
    if (indices && isCoded(*this)) {
        decoded = *indices;
        decodeMeshIndices(decoded, primitives);
        indices = &decoded;
    }
    // Looked up before the primitives are checked, as a lookup of the wrong
    // type is logged.
    const Indices* triIndices = findVecAttribute<std::uint32_t>(names::triIndices);
    const Indices* positionIndices = findVecAttribute<std::uint32_t>(names::positionIndices);
    const Indices* normalIndices = findVecAttribute<std::uint32_t>(names::normalIndices);
    const Indices* tangentIndices = findVecAttribute<std::uint32_t>(names::tangentIndices);
    const PrimitiveKinds kinds = checkPrimitives(report, primitives, indices, triIndices);
    // The index checks apply only when some primitive has a known topology.
    if (kinds.known) {
        if (!indices || indices->empty())
            report(::base::logWarning, "validate |{}| Missing indices!");
        // For example, 12 indices against 18 triangulated ones give a warning.
        if (indices && triIndices && indices->size() != triIndices->size())
            report(::base::logWarning, "validate |{}| Triangulated indices mismatch!");
        // Separate-index meshes check each attribute's own index array below, instead of checking
        // these against the positions.
        if (!kinds.separate && positions && indices)
            checkRange(report, *indices, P,
                       "validate |{}| Found face index out of range at position {}!");
    }
    if (kinds.separate)
        checkSeparateIndices(*this, report, P, positionIndices, normalIndices, tangentIndices);
    return result;
}

} // namespace scene
