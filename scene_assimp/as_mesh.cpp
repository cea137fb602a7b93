// Mesh conversion: one source mesh becomes a "mesh" object (and a "skin"
// around it when the mesh has bones).
//
// Meshes are most of the bytes of an import, so every stream is copied once
// into an array sized beforehand and the source array is released right
// after, which keeps the peak close to one copy of the geometry.
#include "as_mesh.h"
#include "as_convert.h"
#include "as_weld.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace as {

namespace names = scene::names;

namespace {

static_assert(sizeof(aiVector3D) == sizeof(base::vec3f), "positions are copied as blocks");
static_assert(sizeof(aiVector3D) == sizeof(base::normal), "normals are copied as blocks");
static_assert(sizeof(aiColor4D) == 4 * sizeof(float));

// Copies a 3-float stream into the array attribute 'name' and releases it.
template <class T>
void takeStream(base::AttribMap& target, base::name_id name, aiVector3D*& source,
                std::uint32_t count) {
    if (!source)
        return;
    if (auto* attribute = target.vecAttribute<T>(name)) {
        // One pass over fresh memory: sizing first would zero it all before the copy.
        const auto* values = reinterpret_cast<const T*>(source);
        attribute->items().assign(values, values + count);
    }
    delete[] source;
    source = nullptr;
}

// Faces between returns of freed face lists to the system: often enough that
// the lists copied so far stop counting in the peak, seldom enough to cost
// nothing next to the copy.
constexpr std::uint32_t facesPerTrim = 1u << 18;

// Hands the C heap's free pages back to the system. assimp allocates each
// face's list on its own, and the freed lists stay resident in the heap, so
// the indices written beside them would add to the peak.
void trimHeap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The corners of the faces, copied into the mesh's "indices" as the source
// faces are released. A face without its list still takes its place (so
// later faces stay aligned), as 0s once the weld has run: 'holes' lists
// those places, which hold weldUnused until then so the weld passes them by.
struct TakenFaces {
    std::span<std::uint32_t> corners;
    bool welded = false; // with nowhere to copy to, the weld ran on the source faces
    base::vector<std::pair<std::uint32_t, std::uint32_t>> holes; // start, count
};

struct FaceSizes {
    std::size_t corners = 0;
    bool uniform = true;
    std::uint32_t largest = 0;
};

// Writes the faces' sizes on the primitive, one for all when they are the
// same.
FaceSizes takeFaceSizes(base::AttribMap& primitive, const aiFace* faces, std::uint32_t faceCount) {
    FaceSizes sizes;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        sizes.corners += faces[f].mNumIndices;
        sizes.uniform = sizes.uniform && faces[f].mNumIndices == faces[0].mNumIndices;
        sizes.largest = std::max(sizes.largest, faces[f].mNumIndices);
    }

    if (sizes.uniform) {
        primitive.setAttribute<std::uint16_t>(names::vcounts, std::uint16_t(faces[0].mNumIndices));
    } else if (auto* vcounts = primitive.vecAttribute<std::uint16_t>(names::vcounts)) {
        auto& items = vcounts->items();
        items.resize(faceCount);
        for (std::uint32_t f = 0; f < faceCount; ++f)
            items[f] = std::uint16_t(faces[f].mNumIndices);
    }
    return sizes;
}

// glibc keeps the first blocks freed of each small size in a per-thread cache
// (7 a size by default), where they never merge with their neighbours. Face
// lists left there cut the memory the freed lists leave into pieces too
// small for the index array, which then takes fresh pages. Filling the cache
// first, for the sizes of lists of up to 4 indices (blocks of 32 and 48
// bytes), sends every list to the bins that merge.
void fillSmallBlockCache() {
#ifdef __GLIBC__
    constexpr std::size_t cachedPerSize = 7;
    for (const std::size_t size : {24, 40}) {
        // Volatile, so that the compiler keeps the allocations.
        void* volatile blocks[cachedPerSize];
        for (auto& block : blocks)
            block = std::malloc(size);
        for (auto& block : blocks)
            std::free(block);
    }
#endif
}

// Faces of at most 4 corners are packed into the face records already read
// (a record is as large as 4 indices, so the packing never overtakes the
// reading) and their lists released as they go, without handing the heap
// back: the indices are then made from the memory the lists left, which is
// resident already, instead of fresh pages. Answers the packed corners.
const std::uint32_t* packFaces(aiFace* faces, std::uint32_t faceCount, TakenFaces& taken) {
    static_assert(sizeof(aiFace) >= 4 * sizeof(std::uint32_t));
    fillSmallBlockCache();
    auto* packed = reinterpret_cast<unsigned char*>(faces);
    std::size_t at = 0;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        const std::uint32_t n = faces[f].mNumIndices;
        unsigned int* list = faces[f].mIndices;
        if (list) {
            std::memcpy(packed + at * sizeof(std::uint32_t), list, n * sizeof(std::uint32_t));
        } else if (n != 0) {
            for (std::uint32_t i = 0; i < n; ++i)
                std::memcpy(packed + (at + i) * sizeof(std::uint32_t), &weldUnused,
                            sizeof(std::uint32_t));
            taken.holes.emplace_back(std::uint32_t(at), n);
        }
        at += n;
        delete[] list;
    }
    return reinterpret_cast<const std::uint32_t*>(packed);
}

// Copies the faces block by block: the indices grow as the lists they come
// from are released and handed back, and each block is zeroed in cache just
// before it is written. For faces too large to pack.
void copyFaces(aiFace* faces, std::uint32_t faceCount, const FaceSizes& sizes,
               base::vector<std::uint32_t>* items, TakenFaces& taken) {
    // Read now: the loop below clears the faces it has copied.
    const std::size_t size = faceCount != 0 ? faces[0].mNumIndices : 0;
    if (items)
        items->reserve(sizes.corners);
    for (std::uint32_t first = 0; first < faceCount; first += facesPerTrim) {
        const std::uint32_t last = std::min(faceCount, first + facesPerTrim);
        std::uint32_t* out = nullptr;
        std::size_t at = 0;
        if (items) {
            std::size_t corners = 0;
            if (sizes.uniform)
                corners = std::size_t(last - first) * size;
            else
                for (std::uint32_t f = first; f < last; ++f)
                    corners += faces[f].mNumIndices;
            at = items->size();
            items->resize(at + corners);
            out = items->data();
        }
        for (std::uint32_t f = first; f < last; ++f) {
            aiFace& face = faces[f];
            const std::size_t n = face.mNumIndices;
            if (out) {
                if (face.mIndices) {
                    std::memcpy(out + at, face.mIndices, n * sizeof(std::uint32_t));
                } else if (n != 0) {
                    std::fill_n(out + at, n, weldUnused);
                    taken.holes.emplace_back(std::uint32_t(at), std::uint32_t(n));
                }
                at += n;
            }
            delete[] face.mIndices;
            face.mIndices = nullptr;
            face.mNumIndices = 0;
        }
        if (last - first == facesPerTrim)
            trimHeap();
    }
}

TakenFaces takeFaces(scene::IMesh& mesh, base::AttribMap& primitive, aiMesh& source) {
    const std::uint32_t faceCount = source.mNumFaces;
    aiFace* faces = source.mFaces;
    const FaceSizes sizes = takeFaceSizes(primitive, faces, faceCount);

    TakenFaces taken;
    auto* indices = mesh.vecAttribute<std::uint32_t>(names::indices);
    if (!indices) {
        weldMesh(source);
        taken.welded = true;
    }
    base::vector<std::uint32_t>* items = indices ? &indices->items() : nullptr;
    if (items && sizes.largest <= 4) {
        // The records hold indices once packed: emptied, their destructors
        // free nothing, also when an allocation below throws (a list not yet
        // packed then leaks rather than a packed record being freed).
        struct EmptyRecords {
            aiFace* faces;
            std::uint32_t count;
            ~EmptyRecords() {
                for (std::uint32_t f = 0; f < count; ++f) {
                    faces[f].mIndices = nullptr;
                    faces[f].mNumIndices = 0;
                }
            }
        } empty{faces, faceCount};
        const std::uint32_t* packed = packFaces(faces, faceCount, taken);
        items->assign(packed, packed + sizes.corners);
    } else {
        copyFaces(faces, faceCount, sizes, items, taken);
    }
    if (items)
        taken.corners = *items;
    delete[] faces;
    source.mFaces = nullptr;
    source.mNumFaces = 0;
    return taken;
}

// Takes the faces, then welds the vertices: assimp reads without joining
// identical vertices; they are joined here, before any vertex is copied.
void takeFacesAndWeld(scene::IMesh& mesh, base::AttribMap& primitive, aiMesh& source) {
    if (!source.mFaces || source.mNumFaces == 0)
        return;
    TakenFaces faces = takeFaces(mesh, primitive, source);
    if (!faces.welded)
        weldMesh(source, faces.corners);
    for (const auto& [start, count] : faces.holes)
        std::fill_n(faces.corners.begin() + start, count, 0u);
}

void takeUVSets(scene::IMesh& mesh, aiMesh& source) {
    const std::uint32_t vertexCount = source.mNumVertices;
    std::uint32_t present = 0;
    for (std::uint32_t i = 0; i < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++i)
        present += source.mTextureCoords[i] != nullptr;
    if (present == 0 || vertexCount == 0)
        return;

    base::AttribArray* sets = mesh.arrayAttribute(names::uvSets, names::meshUVSet);
    while (sets->size() < present)
        sets->appendMap();
    // Present channels fill the items in order; the name keeps the channel number.
    std::uint32_t item = 0;
    for (std::uint32_t i = 0; i < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++i) {
        aiVector3D*& channel = source.mTextureCoords[i];
        if (!channel)
            continue;
        base::AttribMap* set = sets->item(item++)->asMap();
        set->setAttribute<base::string>(names::name, base::format("uvset{}", i));
        if (source.mNumUVComponents[i] == 2) {
            if (auto* uv = set->vecAttribute<base::vec2f>(names::UV)) {
                auto& items = uv->items();
                items.resize(vertexCount);
                for (std::uint32_t v = 0; v < vertexCount; ++v)
                    items[v] = {channel[v].x, channel[v].y};
            }
            delete[] channel;
            channel = nullptr;
        } else {
            takeStream<base::vec3f>(*set, names::UVW, channel, vertexCount);
        }
        source.mNumUVComponents[i] = 0;
    }
}

void takeColorSets(scene::IMesh& mesh, aiMesh& source) {
    const std::uint32_t vertexCount = source.mNumVertices;
    std::uint32_t present = 0;
    for (std::uint32_t c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; ++c)
        present += source.mColors[c] != nullptr;
    if (present == 0 || vertexCount == 0)
        return;

    base::AttribArray* sets = mesh.arrayAttribute(names::colorSets, names::meshColorSet);
    while (sets->size() < present)
        sets->appendMap();
    std::uint32_t item = 0;
    for (std::uint32_t c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; ++c) {
        aiColor4D*& channel = source.mColors[c];
        if (!channel)
            continue;
        base::AttribMap* set = sets->item(item++)->asMap();
        if (auto* rgb = set->vecAttribute<base::vec3f>(names::RGB)) {
            auto& items = rgb->items();
            items.resize(vertexCount);
            for (std::uint32_t v = 0; v < vertexCount; ++v)
                items[v] = {channel[v].r, channel[v].g, channel[v].b};
        }
        delete[] channel;
        channel = nullptr;
    }
}

} // namespace

namespace {

// The material of the mesh's primitive, and the displacement map its
// material's textures give the mesh.
void takeMaterial(ImportState& state, scene::IMesh& mesh, base::AttribMap& primitive,
                  std::uint32_t materialIndex) {
    if (materialIndex >= state.materials.size() || !state.materials[materialIndex])
        return;
    if (auto* materials = primitive.vecAttribute<base::ref<base::IPlugin>>(names::materials))
        materials->items().assign(1, base::ref<base::IPlugin>(state.materials[materialIndex]));
    const aiScene& scene = state.scene;
    const aiMaterial* material = scene.mMaterials && materialIndex < scene.mNumMaterials
                                     ? scene.mMaterials[materialIndex]
                                     : nullptr;
    if (material && aiGetMaterialTextureCount(material, aiTextureType_DISPLACEMENT) > 0) {
        if (base::ref<base::IPlugin> map =
                importTexture(state, material, aiTextureType_DISPLACEMENT, 0)) {
            mesh.setAttribute(names::displace, true);
            mesh.setAttribute(names::displaceMap, map);
        }
    }
}

} // namespace

base::ref<scene::IGeometry> importMesh(ImportState& state, aiMesh* source) {
    if (!source)
        return {};
    const auto indexed = state.meshIndex.find(source);
    const std::uint32_t slot =
        indexed != state.meshIndex.end() ? indexed->second : base::wholeValue;
    if (slot < state.meshSlots.size() && state.meshSlots[slot])
        return state.meshSlots[slot];

    base::PluginFactory& factory = state.factory;
    base::ref<base::IPlugin> created =
        factory.create(names::mesh, base::PluginFactory::createNullIfUnknown |
                                        base::PluginFactory::createReportUnknown);
    auto* mesh = dynamic_cast<scene::IMesh*>(created.get());
    if (!mesh)
        return {};

    const std::string_view sourceName(source->mName.data, source->mName.length);
    const base::string meshName = factory.uniqueName(sourceName.empty() ? "mesh" : sourceName);
    mesh->setAttribute<base::string>(names::name, meshName);

    base::AttribArray* primitives = mesh->arrayAttribute(names::primitives, names::meshPrimitive);
    if (primitives->size() == 0)
        primitives->appendMap();
    base::AttribMap& primitive = *primitives->item(0)->asMap();
    takeMaterial(state, *mesh, primitive, source->mMaterialIndex);

    // The faces go first: they are the most blocks of the source, and the
    // weld's tables fit in what they leave.
    const std::uint32_t sourceFaces = source->mFaces ? source->mNumFaces : 0;
    takeFacesAndWeld(*mesh, primitive, *source);
    const std::uint32_t vertexCount = source->mNumVertices;
    if (vertexCount != 0) {
        takeStream<base::vec3f>(*mesh, names::positions, source->mVertices, vertexCount);
        takeStream<base::normal>(*mesh, names::normals, source->mNormals, vertexCount);
        takeStream<base::normal>(*mesh, names::tangents, source->mTangents, vertexCount);
        takeStream<base::normal>(*mesh, names::bitangents, source->mBitangents, vertexCount);
    }
    takeUVSets(*mesh, *source);
    takeColorSets(*mesh, *source);
    // What the mesh's arrays did not take of the memory the face lists left
    // goes back to the system.
    if (sourceFaces >= facesPerTrim)
        trimHeap();

    base::ref<scene::IGeometry> answer(mesh);
    if (source->mNumBones > 0 && source->mBones && vertexCount != 0) {
        if (base::ref<scene::IGeometry> skin = buildSkin(factory, *mesh, meshName, *source))
            answer = skin;
    }

    base::box3d bounds;
    static_cast<scene::IBounded&>(*mesh).computeBounds(bounds, scene::boundsCached, true);
    mesh->deltaCompressIndices();
    state.arrayPool.share(*mesh);

    if (slot < state.meshSlots.size())
        state.meshSlots[slot] = answer;
    return answer;
}

} // namespace as
