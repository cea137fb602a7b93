// Meshes: one glTF mesh per mesh object (and per baked copy), its vertex
// streams written once and shared by its primitives, one primitive per
// material and kind of face (polygons as triangle fans, lines, points).
//
// What glTF forbids never reaches an accessor: vertices with a NaN or
// infinite position are removed with the faces that use them, faces with an
// index past the vertices are dropped, normals are made unit length (a zero
// or NaN normal takes the mean of its faces' normals; a mesh of points or
// lines with such normals goes without), texture coordinates and colours are
// made finite; each kind of repair is one warning per mesh.
#include "gltf_export.h"

#include <scene_assimp/scene/scene_geometry.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace gltf {

namespace {

namespace names = scene::names;
using base::vec2f;
using base::vec3f;
using base::vec4f;
using PluginRef = base::ref<base::IPlugin>;

// Sentinel meaning "no value": a removed vertex in m_remap, or an accessor that has not been
// written (m_zeroTexCoords, texture and colour sets with no usable data).
constexpr std::uint32_t dropped = std::numeric_limits<std::uint32_t>::max();
// These are the glTF primitive mode numbers for POINTS, LINES and TRIANGLES; polygons are written
// as TRIANGLES by fanning them.
constexpr std::uint32_t modePoints = 0, modeLines = 1, modeTriangles = 4;
// Vertex counts up to this take 16-bit indices (65535 is the restart value).
constexpr std::size_t maxShortVertices = 65535;

bool finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float finiteOr0(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

vec3f cross3(const vec3f& a, const vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// 'v' at unit length, or false when it has no direction.
bool normalise(vec3f& v) {
    // Summed in double so that large components do not overflow when squared; for example, 1e20
    // squared is past the float range.
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    // The negated comparison also rejects a NaN length, because every comparison with NaN is
    // false.
    if (!(length > 1e-20) || !std::isfinite(length))
        return false;
    v = {float(v.x / length), float(v.y / length), float(v.z / length)};
    return true;
}

// One primitive being gathered: its material and face kind.
struct Group {
    // Index into the exported materials, or none.
    std::int32_t material;
    std::uint32_t mode;
    // Kept-vertex indices: three per triangle, two per line, one per point.
    base::vector<std::uint32_t> indices;
};

// Writes one mesh. Call write() once; it runs position gathering, face gathering and then the
// attribute streams in that order, because each step reads state the one before it filled.
class MeshWriter {
public:
    MeshWriter(Export& ex, const base::IPlugin& mesh, const Affine* bake, const SkinWeights* skin)
        : m_ex(ex), m_doc(ex.doc), m_mesh(mesh), m_bake(bake), m_skin(skin),
          m_name(mesh.name(true)) {}

    // Answers the new mesh index, or none when the mesh is left out.
    std::int32_t write();

private:
    bool gatherPositions();
    void gatherFaces();
    void addFace(const std::uint32_t* face, std::size_t corners, std::int32_t material);
    Group& group(std::int32_t material, std::uint32_t mode);
    std::int32_t materialOf(const base::AttribMap& primitive);

    // Writes a float vertex stream; see its definition.
    template <class Item, class Fill>
    std::uint32_t stream(const char* type, std::size_t count, const Fill& fill, Json* min = nullptr,
                         Json* max = nullptr);
    // The mesh's vertex written as 'kept'.
    std::size_t source(std::size_t kept) const {
        // Example: positions [p0, NaN, p2] give m_keptIndex [0, 2], so source(1) is 2.
        return m_keptIndex.empty() ? kept : m_keptIndex[kept];
    }
    void writeAttributes(Json& attributes);
    void writeNormals(Json& attributes);
    std::size_t bakedNormals(const base::ArrayOf<base::normal>& normals,
                             base::vector<vec3f>& out) const;
    void normalsFromFaces(base::vector<vec3f>& out) const;
    void writeTangents(Json& attributes, const base::vector<vec3f>& normals);
    void writeTexCoords(Json& attributes);
    void writeColors(Json& attributes);
    void writeJoints(Json& attributes);
    std::uint32_t writeIndices(const base::vector<std::uint32_t>& indices);

    Export& m_ex;
    Document& m_doc;
    const base::IPlugin& m_mesh;
    const Affine* m_bake;
    const SkinWeights* m_skin;
    base::string m_name;

    std::size_t m_count = 0;                 // vertices of the mesh
    std::size_t m_kept = 0;                  // vertices written
    base::vector<vec3f> m_positions;         // kept positions (moved by the bake)
    const vec3f* m_points = nullptr;         // the kept positions: m_positions or the scene's
    base::vector<std::uint32_t> m_remap;     // vertex -> kept; empty when every vertex is kept
    base::vector<std::uint32_t> m_keptIndex; // kept -> vertex; empty when every vertex is kept
    // Primitives in the order their (material, mode) pair first appears.
    base::vector<Group> m_groups;
    // (material, mode) to position in m_groups. It is only consulted while faces are gathered,
    // before write() erases any groups.
    std::map<std::pair<std::int32_t, std::uint32_t>, std::size_t> m_groupOf;
    // Faces dropped for an index at or past m_count, and faces dropped for touching a removed
    // vertex.
    std::uint64_t m_outOfRange = 0, m_nanFaces = 0;
    // The TEXCOORD_n accessors written.
    base::vector<std::uint32_t> m_texCoords;
    std::uint32_t m_zeroTexCoords = dropped; // zeros for materials that need a set
};

bool MeshWriter::gatherPositions() {
    // Positions are required; every other stream is checked against their count (m_count).
    const auto* positions = m_mesh.findVecAttribute<vec3f>(names::positions);
    if (!positions || positions->empty()) {
        m_doc.warn("glTF export |{}| The mesh has no positions; it is left out.", m_name);
        return false;
    }
    m_count = positions->size();
    // The scene's own array is read in place unless a vertex moves or goes.
    if (!m_bake && std::all_of(positions->begin(), positions->end(), finite)) {
        // m_points borrows the scene's array here, so the mesh must outlive the writer.
        m_points = positions->data();
        m_kept = m_count;
        return true;
    }
    m_positions.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        vec3f p = (*positions)[i];
        if (m_bake) {
            const base::vec3d moved = m_bake->transformPoint({p.x, p.y, p.z});
            p = {float(moved.x), float(moved.y), float(moved.z)};
        }
        if (!finite(p)) {
            // The remap is built only when the first bad vertex is met; every vertex before it
            // maps to itself. Example: [p0, p1, NaN, p3] gives remap [0, 1, dropped, 2].
            if (m_remap.empty()) {
                m_remap.resize(m_count);
                for (std::size_t k = 0; k < i; ++k)
                    m_remap[k] = std::uint32_t(k);
            }
            m_remap[i] = dropped;
            continue;
        }
        if (!m_remap.empty())
            m_remap[i] = std::uint32_t(m_positions.size());
        m_positions.push_back(p);
    }
    m_kept = m_positions.size();
    m_points = m_positions.data();
    // Inverts m_remap over the kept vertices, so kept attributes can read their source vertex.
    if (!m_remap.empty()) {
        m_keptIndex.reserve(m_kept);
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_remap[i] != dropped)
                m_keptIndex.push_back(std::uint32_t(i));
    }
    if (m_kept < m_count)
        m_doc.warn("glTF export |{}| {} vertices have a NaN or infinite position; they are left "
                   "out with their faces.",
                   m_name, m_count - m_kept);
    // Every position was bad, so there is nothing to write; the warning above has already counted
    // them.
    if (m_kept == 0)
        return false;
    return true;
}

Group& MeshWriter::group(std::int32_t material, std::uint32_t mode) {
    // try_emplace inserts the next slot number only when the pair is new, so a repeated pair
    // returns its existing group.
    const auto [slot, fresh] = m_groupOf.try_emplace({material, mode}, m_groups.size());
    if (fresh)
        m_groups.push_back({material, mode, {}});
    return m_groups[slot->second];
}

std::int32_t MeshWriter::materialOf(const base::AttribMap& primitive) {
    // The first non-null material in the primitive's list decides; a primitive without one gets
    // none.
    if (const auto* materials = primitive.findVecAttribute<PluginRef>(names::materials))
        for (const PluginRef& material : *materials)
            if (material)
                return materialIndex(m_ex, *material);
    return none;
}

void MeshWriter::addFace(const std::uint32_t* face, std::size_t corners, std::int32_t material) {
    // An empty face adds nothing and counts as neither dropped kind.
    if (corners == 0)
        return;
    std::uint32_t mapped[3];
    // Maps a corner of the source face to its kept index. The bounds and removal checks below run
    // first, so m_remap is only read in range.
    auto corner = [&](std::size_t k, std::uint32_t& out) {
        const std::uint32_t index = face[k];
        out = m_remap.empty() ? index : m_remap[index];
        return true;
    };
    // Every corner is checked before anything is pushed, so a rejected face leaves no partial
    // indices in a group.
    for (std::size_t k = 0; k < corners; ++k) {
        // Checked before the m_remap lookup, which would otherwise read past its end.
        if (face[k] >= m_count) {
            ++m_outOfRange;
            return;
        }
        if (!m_remap.empty() && m_remap[face[k]] == dropped) {
            ++m_nanFaces;
            return;
        }
    }
    // A one-corner face becomes a point and a two-corner face becomes a line segment.
    if (corners < 3) {
        Group& g = group(material, corners == 1 ? modePoints : modeLines);
        for (std::size_t k = 0; k < corners; ++k) {
            corner(k, mapped[0]);
            g.indices.push_back(mapped[0]);
        }
        return;
    }
    // Polygons are fanned from corner 0. A quad (a, b, c, d) gives triangles (a, b, c) and (a, c,
    // d); n corners give n − 2 triangles.
    Group& g = group(material, modeTriangles);
    corner(0, mapped[0]);
    for (std::size_t k = 1; k + 1 < corners; ++k) {
        corner(k, mapped[1]);
        corner(k + 1, mapped[2]);
        g.indices.insert(g.indices.end(), mapped, mapped + 3);
    }
}

void MeshWriter::gatherFaces() {
    // Kept at function scope because 'indices' may point into it for the rest of the function.
    base::ArrayOf<std::uint32_t> decoded;
    std::span<const std::uint32_t> indices;
    // Delta-compressed index lists are decoded first; otherwise the plain index array is read in
    // place.
    if (scene::get(m_mesh, names::indicesDeltaCompression, std::uint8_t(0))) {
        decoded = scene::decodeMeshIndices(m_mesh);
        indices = {decoded.data(), decoded.size()};
    } else if (const auto* plain = m_mesh.findVecAttribute<std::uint32_t>(names::indices)) {
        indices = {plain->data(), plain->size()};
    }
    const base::AttribArray* primitives = m_mesh.findArray(names::primitives);
    // Visits only the map items of the primitives array that are not flagged invisible.
    auto eachPrimitive = [&](auto&& visit) {
        if (!primitives)
            return;
        for (base::Attribute* item : primitives->items())
            if (const base::AttribMap* primitive = item ? item->asMap() : nullptr)
                if (!scene::get(*primitive, names::invisible, std::uint8_t(0)))
                    visit(*primitive);
    };

    if (indices.empty()) {
        // A point cloud: every vertex a point, in the first primitive's material.
        std::int32_t material = none;
        bool first = true;
        eachPrimitive([&](const base::AttribMap& primitive) {
            if (first)
                material = materialOf(primitive);
            first = false;
        });
        Group& g = group(material, modePoints);
        g.indices.resize(m_kept);
        for (std::size_t i = 0; i < m_kept; ++i)
            g.indices[i] = std::uint32_t(i);
        return;
    }
    // Walks one index range. It adds faces of their listed sizes, or of one fixed size, and stops
    // at the first face that would run past 'end'.
    auto faces = [&](std::size_t begin, std::size_t end, const scene::FaceSizes& sizes,
                     std::int32_t material) {
        if (sizes.each) {
            for (const std::uint16_t corners : *sizes.each) {
                // A face that overruns the range ends the walk; the remaining listed sizes are
                // ignored.
                if (corners > end - begin)
                    return;
                addFace(indices.data() + begin, corners, material);
                begin += corners;
            }
            return;
        }
        // Without face sizes the faces are triangles.
        const std::size_t size = sizes.single ? sizes.single : 3;
        // Indices that are too few to make a whole face are ignored. For example, 7 indices with
        // size 3 give two triangles and skip the last index.
        for (; size <= end - begin; begin += size)
            addFace(indices.data() + begin, size, material);
    };
    // Without primitives, the whole index list is triangles with no material.
    if (!primitives) {
        faces(0, indices.size(), scene::FaceSizes{}, none);
        return;
    }
    eachPrimitive([&](const base::AttribMap& primitive) {
        // Each visible primitive adds faces from its own range of the shared index list, with its
        // own material and face sizes.
        const scene::IndexRange range = scene::primitiveRange(primitive, indices.size());
        faces(range.begin, range.end, scene::faceSizes(primitive), materialOf(primitive));
    });
}

// A vertex stream of 'count' items, item i made by fill(i).
template <class Item, class Fill>
std::uint32_t MeshWriter::stream(const char* type, std::size_t count, const Fill& fill, Json* min,
                                 Json* max) {
    std::uint8_t* at = nullptr;
    // bufferView sets 'at' to count × sizeof(Item) bytes for the stream to fill. The accessor is
    // always float, so Item must be made of floats.
    const std::uint32_t view = m_doc.bufferView(count * sizeof(Item), arrayBuffer, at);
    auto* items = reinterpret_cast<Item*>(at);
    for (std::size_t i = 0; i < count; ++i)
        items[i] = fill(i);
    return m_doc.accessor(view, componentFloat, count, type, min, max);
}

void MeshWriter::writeAttributes(Json& attributes) {
    auto& a = m_doc.allocator();
    // m_points[0] exists because gatherPositions refuses a mesh with no kept vertex. POSITION
    // carries its bounds as min and max.
    vec3f lo = m_points[0], hi = lo;
    for (const vec3f& p : std::span<const vec3f>(m_points, m_kept)) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    Json min = m_doc.numbers(lo.x, lo.y, lo.z), max = m_doc.numbers(hi.x, hi.y, hi.z);
    attributes.AddMember(
        "POSITION",
        stream<vec3f>(
            "VEC3", m_kept, [&](std::size_t i) { return m_points[i]; }, &min, &max),
        a);
    // Normals come before tangents, which need the final normals. Texture sets fill m_texCoords,
    // which write() reads afterwards.
    writeNormals(attributes);
    writeTexCoords(attributes);
    writeColors(attributes);
    writeJoints(attributes);
}

// JOINTS_n and WEIGHTS_n of the kept vertices, four influences to a set.
void MeshWriter::writeJoints(Json& attributes) {
    if (!m_skin)
        return;
    auto& a = m_doc.allocator();
    // Each vertex holds sets × 4 influences in a row. Example: with 2 sets, vertex 3's set 1
    // starts at 3 × 8 + 4 = 28.
    const std::size_t slots = std::size_t(m_skin->sets) * 4;
    for (std::uint32_t set = 0; set < m_skin->sets; ++set) {
        const std::size_t first = std::size_t(set) * 4;
        std::uint8_t* at = nullptr;
        // Joint indices are written as 2 bytes when shortJoints is set, and as 1 byte otherwise.
        const std::size_t width = m_skin->shortJoints ? 2 : 1;
        // Four joint indices per kept vertex, hence m_kept × 4 × width bytes.
        const std::uint32_t view = m_doc.bufferView(m_kept * 4 * width, arrayBuffer, at);
        for (std::size_t i = 0; i < m_kept; ++i)
            for (std::size_t k = 0; k < 4; ++k) {
                // Influences are read from the source vertex, so removed vertices are skipped.
                const std::uint16_t joint = m_skin->joints[source(i) * slots + first + k];
                if (m_skin->shortJoints)
                    std::memcpy(at + (i * 4 + k) * 2, &joint, 2);
                else
                    at[i * 4 + k] = std::uint8_t(joint);
            }
        attributes.AddMember(
            m_doc.string(base::format("JOINTS_{}", set)),
            Json(m_doc.accessor(view, m_skin->shortJoints ? componentUint16 : componentUint8,
                                m_kept, "VEC4")),
            a);
        // Weights are copied as they are, four per set, from the same offset as the joints.
        attributes.AddMember(m_doc.string(base::format("WEIGHTS_{}", set)),
                             Json(stream<vec4f>("VEC4", m_kept,
                                                [&](std::size_t i) {
                                                    const float* w =
                                                        &m_skin->weights[source(i) * slots + first];
                                                    return vec4f{w[0], w[1], w[2], w[3]};
                                                })),
                             a);
    }
}

void MeshWriter::writeNormals(Json& attributes) {
    const auto* normals = m_mesh.findVecAttribute<base::normal>(names::normals);
    // A normal array whose size differs from the vertex count is ignored rather than guessed at.
    if (!normals || normals->size() != m_count)
        return;
    base::vector<vec3f> out(m_kept);
    const std::size_t repaired = bakedNormals(*normals, out);
    // Normals can only be rebuilt from triangles, so the mesh needs at least one triangle group.
    const bool faces = std::any_of(m_groups.begin(), m_groups.end(),
                                   [](const Group& g) { return g.mode == modeTriangles; });
    if (repaired && !faces) {
        // Points and lines have no faces to rebuild them from.
        m_doc.warn("glTF export |{}| {} normals are zero or not finite and the mesh has no faces; "
                   "it is written without normals.",
                   m_name, repaired);
        return;
    }
    if (repaired) {
        normalsFromFaces(out);
        m_doc.warn("glTF export |{}| {} normals are zero or not finite; they were rebuilt from "
                   "the faces around them.",
                   m_name, repaired);
    }
    attributes.AddMember("NORMAL",
                         stream<vec3f>("VEC3", m_kept, [&](std::size_t i) { return out[i]; }),
                         m_doc.allocator());
    // Tangents are only written alongside a NORMAL and use these repaired normals for their sign.
    writeTangents(attributes, out);
}

// The kept vertices' normals, baked and unit length; a zero or non-finite one
// becomes zero. Answers how many did.
std::size_t MeshWriter::bakedNormals(const base::ArrayOf<base::normal>& normals,
                                     base::vector<vec3f>& out) const {
    // Normals are moved by the inverse transpose so they stay perpendicular under uneven scale.
    // Example: scale (2, 1, 1) maps (1, 1, 0) to (0.5, 1, 0) before it is normalised.
    const base::mat33d normalMatrix =
        m_bake ? m_bake->m.inverse().transpose() : base::mat33d::identity();
    std::size_t repaired = 0;
    for (std::size_t i = 0; i < m_kept; ++i) {
        vec3f n = normals[source(i)];
        if (m_bake) {
            const base::vec3d moved = normalMatrix * base::vec3d{n.x, n.y, n.z};
            n = {float(moved.x), float(moved.y), float(moved.z)};
        }
        // A failed normal is set to exactly zero, which normalsFromFaces looks for; a unit normal
        // can never equal zero.
        if (!normalise(n)) {
            n = {0, 0, 0};
            ++repaired;
        }
        out[i] = n;
    }
    return repaired;
}

// Each zero normal becomes the mean of the normals of the triangles around
// the vertex, else +Z.
void MeshWriter::normalsFromFaces(base::vector<vec3f>& out) const {
    // The indices in the groups are kept indices, so 'sum' and m_points share that numbering.
    base::vector<vec3f> sum(m_kept, vec3f{0, 0, 0});
    for (const Group& g : m_groups) {
        if (g.mode != modeTriangles)
            continue;
        for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
            const vec3f& a = m_points[g.indices[t]];
            // The unnormalised cross product weights each triangle by its area, so larger faces
            // count for more in the mean.
            const vec3f face =
                cross3(m_points[g.indices[t + 1]] - a, m_points[g.indices[t + 2]] - a);
            // A triangle whose cross product is not finite adds nothing to its corners.
            if (finite(face))
                for (int k = 0; k < 3; ++k)
                    sum[g.indices[t + std::size_t(k)]] = sum[g.indices[t + std::size_t(k)]] + face;
        }
    }
    for (std::size_t i = 0; i < m_kept; ++i)
        if (out[i] == vec3f{0, 0, 0}) {
            out[i] = sum[i];
            // A vertex with no triangle around it, or with sums that cancel out, falls back to +Z.
            if (!normalise(out[i]))
                out[i] = {0, 0, 1};
        }
}

// Tangents with the handedness their bitangents give (right-handed without).
void MeshWriter::writeTangents(Json& attributes, const base::vector<vec3f>& normals) {
    const auto* tangents = m_mesh.findVecAttribute<base::normal>(names::tangents);
    if (!tangents || tangents->size() != m_count)
        return;
    const auto* bitangents = m_mesh.findVecAttribute<base::normal>(names::bitangents);
    // A bitangent array of the wrong size is ignored, which leaves every sign at +1.
    if (bitangents && bitangents->size() != m_count)
        bitangents = nullptr;
    // Tangents lie along the surface, so they move with the bake's matrix itself, not with the
    // normal matrix.
    const base::mat33d tangentMatrix = m_bake ? m_bake->m : base::mat33d::identity();
    base::vector<vec4f> withSign(m_kept);
    for (std::size_t i = 0; i < m_kept; ++i) {
        const std::size_t v = source(i);
        vec3f t = (*tangents)[v];
        if (m_bake) {
            const base::vec3d moved = tangentMatrix * base::vec3d{t.x, t.y, t.z};
            t = {float(moved.x), float(moved.y), float(moved.z)};
        }
        // A single bad tangent drops the whole TANGENT attribute for this mesh.
        if (!normalise(t)) {
            m_doc.warn("glTF export |{}| Some tangents are zero or not finite; the mesh is "
                       "written without tangents.",
                       m_name);
            return;
        }
        float w = 1;
        if (bitangents) {
            const vec3f b = (*bitangents)[v];
            const vec3f c = cross3(normals[i], t);
            // The sign is −1 when the bitangent points against cross(normal, tangent). Example: n
            // = +Z and t = +X give +Y, so a bitangent of −Y gives w = −1.
            w = c.x * b.x + c.y * b.y + c.z * b.z < 0 ? -1.0f : 1.0f;
        }
        withSign[i] = {t.x, t.y, t.z, w};
    }
    attributes.AddMember("TANGENT",
                         stream<vec4f>("VEC4", m_kept, [&](std::size_t i) { return withSign[i]; }),
                         m_doc.allocator());
}

void MeshWriter::writeTexCoords(Json& attributes) {
    const base::AttribArray* sets = m_mesh.findArray(names::uvSets);
    if (!sets)
        return;
    std::uint32_t written = 0, repaired = 0;
    // glTF's V runs down from the top of the image; the scene's up from the bottom.
    auto flip = [&](float u, float v) {
        // 'repaired' counts coordinate pairs with any non-finite part, summed over all sets.
        if (!std::isfinite(u) || !std::isfinite(v))
            ++repaired;
        // Example: v = 0.25 is written as 0.75; a NaN u is written as 0.
        return vec2f{finiteOr0(u), 1.0f - finiteOr0(v)};
    };
    for (base::Attribute* item : sets->items()) {
        const base::AttribMap* set = item ? item->asMap() : nullptr;
        if (!set)
            continue;
        if (set->findInherited(names::indices)) {
            m_doc.warn("glTF export |{}| A texture coordinate set with its own indices is left "
                       "out.",
                       m_name);
            continue;
        }
        // Sets are numbered by how many were written, so skipped sets leave no gap in the TEXCOORD
        // numbers.
        const base::string key = base::format("TEXCOORD_{}", written);
        std::uint32_t accessor = dropped;
        // UV sets are used first; a UVW set only gives its first two components. A set whose size
        // differs from the vertex count is skipped without a warning.
        if (const auto* uv = set->findVecAttribute<vec2f>(names::UV); uv && uv->size() == m_count)
            accessor = stream<vec2f>("VEC2", m_kept, [&](std::size_t i) {
                const vec2f& t = (*uv)[source(i)];
                return flip(t.x, t.y);
            });
        else if (const auto* uvw = set->findVecAttribute<vec3f>(names::UVW);
                 uvw && uvw->size() == m_count)
            accessor = stream<vec2f>("VEC2", m_kept, [&](std::size_t i) {
                const vec3f& t = (*uvw)[source(i)];
                return flip(t.x, t.y);
            });
        if (accessor == dropped)
            continue;
        attributes.AddMember(m_doc.string(key), Json(accessor), m_doc.allocator());
        m_texCoords.push_back(accessor);
        ++written;
    }
    if (repaired)
        m_doc.warn(
            "glTF export |{}| {} texture coordinates are not finite; they were written as 0.",
            m_name, repaired);
}

void MeshWriter::writeColors(Json& attributes) {
    const base::AttribArray* sets = m_mesh.findArray(names::colorSets);
    if (!sets)
        return;
    // A non-finite component becomes 0, then every component is clamped to [0, 1].
    auto unit = [](float v) { return std::clamp(finiteOr0(v), 0.0f, 1.0f); };
    std::uint32_t written = 0;
    for (base::Attribute* item : sets->items()) {
        const base::AttribMap* set = item ? item->asMap() : nullptr;
        // Unlike texture sets, a colour set with its own indices is skipped without a warning.
        if (!set || set->findInherited(names::indices))
            continue;
        const base::string key = base::format("COLOR_{}", written);
        std::uint32_t accessor = dropped;
        if (const auto* rgba = set->findVecAttribute<vec4f>(names::RGBA);
            rgba && rgba->size() == m_count)
            accessor = stream<vec4f>("VEC4", m_kept, [&](std::size_t i) {
                const vec4f& c = (*rgba)[source(i)];
                return vec4f{unit(c.x), unit(c.y), unit(c.z), unit(c.w)};
            });
        else if (const auto* rgb = set->findVecAttribute<vec3f>(names::RGB);
                 rgb && rgb->size() == m_count)
            accessor = stream<vec3f>("VEC3", m_kept, [&](std::size_t i) {
                const vec3f& c = (*rgb)[source(i)];
                return vec3f{unit(c.x), unit(c.y), unit(c.z)};
            });
        if (accessor == dropped)
            continue;
        attributes.AddMember(m_doc.string(key), Json(accessor), m_doc.allocator());
        ++written;
    }
}

std::uint32_t MeshWriter::writeIndices(const base::vector<std::uint32_t>& indices) {
    // With at most 65535 vertices, the largest kept index is 65534, so a 16-bit index never takes
    // the value 65535.
    const bool shortIndices = m_kept <= maxShortVertices;
    std::uint8_t* at = nullptr;
    const std::size_t size = indices.size() * (shortIndices ? 2 : 4);
    const std::uint32_t view = m_doc.bufferView(size, elementArrayBuffer, at);
    if (shortIndices) {
        auto* out = reinterpret_cast<std::uint16_t*>(at);
        for (std::size_t i = 0; i < indices.size(); ++i)
            out[i] = std::uint16_t(indices[i]);
    } else if (size) {
        // 32-bit indices already match the buffer layout and are copied whole; an empty list
        // copies nothing.
        std::memcpy(at, indices.data(), size);
    }
    return m_doc.accessor(view, shortIndices ? componentUint16 : componentUint32, indices.size(),
                          "SCALAR");
}

std::int32_t MeshWriter::write() {
    if (!gatherPositions())
        return none;
    gatherFaces();
    if (m_outOfRange)
        m_doc.warn("glTF export |{}| {} faces use indices past the mesh's {} vertices; they are "
                   "left out.",
                   m_name, m_outOfRange, m_count);
    // Groups that ended with no indices are removed before any primitive is written.
    std::erase_if(m_groups, [](const Group& g) { return g.indices.empty(); });
    if (m_groups.empty()) {
        m_doc.warn("glTF export |{}| The mesh has no face left to write; it is left out.", m_name);
        return none;
    }
    auto& a = m_doc.allocator();
    // The attribute streams are written once, and each primitive's attributes object refers to the
    // same accessors.
    Json attributes(rapidjson::kObjectType);
    writeAttributes(attributes);

    Json primitives(rapidjson::kArrayType);
    ExportCounts& counts = m_doc.counts();
    for (const Group& g : m_groups) {
        Json primitive(rapidjson::kObjectType);
        // A copy per primitive, so TEXCOORD_k keys added for one material do not reach other
        // primitives.
        Json own(attributes, a);
        // A material reading more coordinate sets than the mesh has gets the
        // last set again (zeros without any), so every texCoord resolves.
        const auto needed = m_ex.texCoordSets.find(g.material);
        // Example: the mesh has one set and the material needs three, so TEXCOORD_1 and TEXCOORD_2
        // both refer to TEXCOORD_0's accessor.
        for (std::size_t k = m_texCoords.size();
             needed != m_ex.texCoordSets.end() && k < needed->second; ++k) {
            if (m_texCoords.empty() && m_zeroTexCoords == dropped)
                m_zeroTexCoords = stream<vec2f>("VEC2", m_kept, [](std::size_t) {
                    return vec2f{0, 0};
                });
            own.AddMember(m_doc.string(base::format("TEXCOORD_{}", k)),
                          Json(m_texCoords.empty() ? m_zeroTexCoords : m_texCoords.back()), a);
        }
        primitive.AddMember("attributes", own, a);
        // A point cloud of every vertex needs no index list.
        const bool allPoints = g.mode == modePoints && m_groups.size() == 1 &&
                               g.indices.size() == m_kept && g.indices.back() == m_kept - 1;
        if (!allPoints)
            primitive.AddMember("indices", writeIndices(g.indices), a);
        if (g.material != none)
            primitive.AddMember("material", g.material, a);
        primitive.AddMember("mode", g.mode, a);
        primitives.PushBack(primitive, a);
        ++counts.primitives;
        (g.mode == modeTriangles ? counts.triangles
         : g.mode == modeLines   ? counts.lines
                                 : counts.points) += g.indices.size() / (g.mode == modeTriangles ? 3
                                                                       : g.mode == modeLines   ? 2
                                                                                               : 1);
    }
    counts.vertices += m_kept;
    ++counts.meshes;
    Json mesh(rapidjson::kObjectType);
    mesh.AddMember("name", m_doc.name(m_name), a);
    mesh.AddMember("primitives", primitives, a);
    return std::int32_t(m_doc.add("meshes", std::move(mesh)));
}

} // namespace

std::int32_t meshIndex(Export& ex, const base::IPlugin& mesh, const Affine* bake,
                       std::size_t bakeKey, const SkinWeights* skin) {
    // Meshes without bake or skin share key −1, so each is written once. Baked or skinned copies
    // are told apart by bakeKey.
    const auto key = std::make_pair(&mesh, bake || skin ? bakeKey : std::size_t(-1));
    const auto found = ex.meshes.find(key);
    if (found != ex.meshes.end())
        return found->second;
    const std::int32_t index = MeshWriter(ex, mesh, bake, skin).write();
    // A result of none is stored as well, so a mesh that was left out is not tried again and its
    // warnings are not repeated.
    ex.meshes[key] = index;
    return index;
}

} // namespace gltf
