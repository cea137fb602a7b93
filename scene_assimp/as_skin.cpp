// Skins: the bind pose and per-vertex joint weights of a mesh with bones, and
// the binding of each skin's joints to the nodes of the scene.
//
// A weight's joint index is the bone's position in the mesh's bone list, so
// "joints" keeps one entry per bone in that order, even for a bone that names
// no node.
#include "as_convert.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/base/b_plugin_factory.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cfloat>

namespace as {

namespace names = scene::names;

namespace {

struct VertexJointData {
    std::uint16_t joint;
    float weight;
};

base::mat43 bindTransform(const aiMatrix4x4& offset) {
    base::mat43 transform{};
    const ai_real* rows[3] = {offset[0], offset[1], offset[2]};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            transform.m.m[r][c] = float(rows[r][c]);
        transform.t[r] = double(rows[r][3]);
    }
    return transform;
}

std::string_view boneName(const aiBone* bone) {
    return bone ? std::string_view(bone->mName.data, bone->mName.length) : std::string_view();
}

template <class Count>
void writeCounts(base::AttribMap& set, const base::vector<std::uint32_t>& counts,
                 std::uint32_t maximum) {
    set.setAttribute<Count>(names::maxVertexJoints, Count(maximum));
    if (auto* attribute = set.vecAttribute<Count>(names::jointCounts)) {
        auto& items = attribute->items();
        items.resize(counts.size());
        for (std::size_t v = 0; v < counts.size(); ++v)
            items[v] = Count(counts[v]);
    }
}

// The joint influences of a mesh's bones, gathered into one flat list vertex
// after vertex: a first pass counts them per vertex, a second places them.
struct Influences {
    base::vector<std::uint32_t> counts;   // per vertex
    base::vector<std::size_t> starts;     // per vertex, and the end
    base::vector<VertexJointData> list;   // heaviest first within a vertex
    base::vector<base::mat43> transforms; // the bind pose, per bone
    base::vector<base::box3f> boxes;      // the vertices each bone moves, per bone
    std::uint32_t maximum = 0;            // the most influences on one vertex
};

// Counts the influences per vertex; a weight on a missing vertex moves to
// vertex 0 in 'source'.
void countInfluences(aiMesh& source, std::string_view meshName, Influences& out) {
    const std::uint32_t vertexCount = source.mNumVertices;
    const std::uint32_t boneCount = source.mBones ? source.mNumBones : 0;
    out.counts.assign(vertexCount, 0);
    for (std::uint32_t b = 0; b < boneCount; ++b) {
        aiBone* bone = source.mBones[b];
        if (!bone || !bone->mWeights)
            continue;
        for (std::uint32_t w = 0; w < bone->mNumWeights; ++w) {
            aiVertexWeight& weight = bone->mWeights[w];
            if (weight.mVertexId >= vertexCount) {
                base::logFormatted(base::logScene, base::logError,
                                   "assimp import {}| Invalid vertex '{}' used by joint {}!",
                                   meshName, weight.mVertexId, boneName(bone));
                weight.mVertexId = 0;
            }
            ++out.counts[weight.mVertexId];
        }
    }
    out.starts.assign(std::size_t(vertexCount) + 1, 0);
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        out.starts[v + 1] = out.starts[v] + out.counts[v];
}

// Places every influence in its vertex's run and records each bone's bind
// transform and the box of the vertices it moves (empty without positions).
void placeInfluences(const aiMesh& source, const base::ArrayOf<base::vec3f>* positions,
                     Influences& out) {
    const std::uint32_t boneCount = source.mBones ? source.mNumBones : 0;
    out.list.resize(out.starts.back());
    base::vector<std::size_t> fill(out.starts.begin(), out.starts.end() - 1);
    out.transforms.resize(boneCount);
    out.boxes.resize(boneCount);
    for (std::uint32_t b = 0; b < boneCount; ++b) {
        const aiBone* bone = source.mBones[b];
        out.transforms[b] = bindTransform(bone ? bone->mOffsetMatrix : aiMatrix4x4());
        base::box3f box = base::box3f::empty();
        if (bone && bone->mWeights) {
            for (std::uint32_t w = 0; w < bone->mNumWeights; ++w) {
                const aiVertexWeight& weight = bone->mWeights[w];
                const std::uint32_t v = weight.mVertexId;
                out.list[fill[v]++] = {std::uint16_t(b), weight.mWeight};
                if (positions && v < positions->size())
                    box.extend((*positions)[v]);
            }
        }
        out.boxes[b] = box;
    }
    for (std::size_t v = 0; v < out.counts.size(); ++v) {
        if (out.counts[v] == 0)
            continue;
        out.maximum = std::max(out.maximum, out.counts[v]);
        std::sort(out.list.begin() + std::ptrdiff_t(out.starts[v]),
                  out.list.begin() + std::ptrdiff_t(out.starts[v + 1]),
                  [](const VertexJointData& a, const VertexJointData& b) {
                      return a.weight > b.weight || (a.weight == b.weight && a.joint < b.joint);
                  });
    }
}

// The first item of the array attribute 'name' of 'mesh', made when absent,
// named 'itemName'.
base::AttribMap& firstSet(scene::IMesh& mesh, base::name_id name, base::name_id type,
                          const char* itemName) {
    base::AttribArray* sets = mesh.arrayAttribute(name, type);
    if (sets->size() == 0)
        sets->appendMap();
    base::AttribMap& set = *sets->item(0)->asMap();
    set.setAttribute<base::string>(names::name, itemName);
    return set;
}

void writeJointSet(scene::IMesh& mesh, std::string_view meshName, Influences& influences) {
    base::AttribMap& set =
        firstSet(mesh, names::jointsSets, names::meshJointsSet, "defaultJointWeights");
    if (auto* indices = set.vecAttribute<std::uint16_t>(names::indices)) {
        auto& items = indices->items();
        items.resize(influences.list.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i] = influences.list[i].joint;
    }
    if (auto* weights = set.vecAttribute<float>(names::weights)) {
        auto& items = weights->items();
        items.resize(influences.list.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i] = influences.list[i].weight;
    }
    if (auto* attribute = set.vecAttribute<base::box3f>(names::jointBounds))
        attribute->items() = std::move(influences.boxes);
    if (influences.maximum < 255)
        writeCounts<std::uint8_t>(set, influences.counts, influences.maximum);
    else if (influences.maximum < 65535)
        writeCounts<std::uint16_t>(set, influences.counts, influences.maximum);
    else
        base::logFormatted(base::logScene, base::logError,
                           "assimp import {}| Can't support more then 65536 joints per vertex!",
                           meshName);
}

} // namespace

base::ref<scene::IGeometry> buildSkin(base::PluginFactory& factory, scene::IMesh& mesh,
                                      std::string_view meshName, aiMesh& source) {
    // Without positions the joint boxes keep their start values.
    const base::ArrayOf<base::vec3f>* positions = nullptr;
    if (base::Attribute* found = mesh.findEntry(names::positions);
        found && found->typeName() == base::TypeTraits<base::vec3f>::n_array_name)
        positions = static_cast<const base::ArrayOf<base::vec3f>*>(found->data());

    Influences influences;
    countInfluences(source, meshName, influences);
    placeInfluences(source, positions, influences);

    base::AttribMap& pose =
        firstSet(mesh, names::bindPoseSets, names::meshBindPoseSet, "defaultBindPose");
    if (auto* attribute = pose.vecAttribute<base::mat43>(names::transforms))
        attribute->items() = std::move(influences.transforms);
    writeJointSet(mesh, meshName, influences);

    base::ref<base::IPlugin> created =
        factory.create(names::skin, base::PluginFactory::createNullIfUnknown |
                                        base::PluginFactory::createReportUnknown);
    auto* skin = dynamic_cast<scene::ISkin*>(created.get());
    if (!skin)
        return {};
    base::string skinName(meshName);
    skinName += ".skin";
    skin->setAttribute<base::string>(names::name, skinName);
    skin->setAttribute<base::ref<base::IPlugin>>(names::baseMesh, base::ref<base::IPlugin>(&mesh));
    return base::ref<scene::IGeometry>(skin);
}

void resolveJoints(ImportState& state, const NodeMap& nodesByName) {
    const aiScene& scene = state.scene;
    if (!scene.mMeshes)
        return;
    const std::uint32_t count = std::min<std::size_t>(scene.mNumMeshes, state.meshSlots.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const aiMesh* source = scene.mMeshes[i];
        if (!source || source->mNumBones == 0 || !source->mBones || !state.meshSlots[i])
            continue;
        scene::IGeometry& object = *state.meshSlots[i];
        auto* joints = object.vecAttribute<base::ref<base::IPlugin>>(names::joints);
        if (!joints)
            continue;
        auto& items = joints->items();
        items.clear();
        items.reserve(source->mNumBones);
        for (std::uint32_t b = 0; b < source->mNumBones; ++b) {
            const base::string name(boneName(source->mBones[b]));
            auto found = nodesByName.find(name);
            if (found != nodesByName.end()) {
                items.emplace_back(found->second);
            } else {
                base::logFormatted(base::logScene, base::logError,
                                   "assimp import {}| Unable to resolve joint '{}'! No such "
                                   "node found.",
                                   object.name(true), name);
                // The weights address joints by bone position: keep the place.
                items.emplace_back();
            }
        }
    }
}

} // namespace as
