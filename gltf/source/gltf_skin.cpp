// Skins: a "skin" object becomes a glTF skin over the nodes of its "joints",
// its mesh carrying JOINTS_n/WEIGHTS_n, on a node of its own at the top of
// the scene (glTF ignores a skinned mesh's node transform, and the validator
// wants such a node at the root).
//
// The bind pose of a joint maps the mesh into the joint's frame; the glTF
// world of a joint leaves out what was baked into meshes below it (a shear),
// so that rest is put back into its inverse bind matrix. Influences of each
// vertex are merged per joint, those with NaN, negative or zero weights
// dropped, sorted heaviest first and normalised to sum 1, four to a set.
// A vertex left without influences follows the node that lists the skin,
// added as one more joint, so it stays where the static export puts it.
//
// A skin whose joints are missing, not all exported, or whose weights do not
// add up to its vertices is written as its plain mesh, with one warning.
#include "gltf_export.h"

#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace gltf {

namespace {

namespace names = scene::names;
using PluginRef = base::ref<base::IPlugin>;
constexpr std::size_t noWalk = std::size_t(-1);

struct Influence {
    std::uint32_t joint;
    float weight;
};

// Item 'index' of the map array 'name', or null.
const base::AttribMap* setOf(const base::IPlugin& mesh, base::name_id name, int index) {
    const base::AttribArray* sets = mesh.findArray(name);
    if (!sets || index < 0 || std::uint32_t(index) >= sets->size())
        return nullptr;
    base::Attribute* item = sets->item(std::uint32_t(index));
    return item ? item->asMap() : nullptr;
}

// The arrays a skin is written from, checked to match each other.
struct SkinSource {
    const base::ArrayOf<PluginRef>* joints = nullptr;
    const base::ArrayOf<base::mat43>* transforms = nullptr;
    const base::ArrayOf<std::uint16_t>* indices = nullptr;
    const base::ArrayOf<float>* weights = nullptr;
    const base::ArrayOf<std::uint8_t>* counts8 = nullptr;
    const base::ArrayOf<std::uint16_t>* counts16 = nullptr;
    std::size_t vertices = 0;

    std::size_t countOf(std::size_t v) const { return counts8 ? (*counts8)[v] : (*counts16)[v]; }
};

class SkinWriter {
public:
    SkinWriter(Export& ex, const Export::SkinUse& use)
        : m_ex(ex), m_doc(ex.doc), m_use(use), m_name(use.skin->name(true)) {}

    void write();

private:
    // The reason the skin cannot be written, or "" when 'm_joints' and
    // 'm_weights' are ready.
    const char* gather();
    // Each joint node once, 'm_jointWalks' and 'm_bind' filled; 'slotOf' maps
    // the skin's joints to glTF joints. False when a joint is not exported.
    bool mapJoints(const SkinSource& source, base::vector<std::uint32_t>& slotOf,
                   std::unordered_map<std::size_t, std::uint32_t>& slotOfWalk);
    // Influences per vertex: merged per joint, the unusable dropped, heaviest
    // first; a vertex without any follows the skin's owner node.
    base::vector<base::vector<Influence>>
    influences(const SkinSource& source, const base::vector<std::uint32_t>& slotOf,
               const std::unordered_map<std::size_t, std::uint32_t>& slotOfWalk);
    // Four influences to a set, normalised to sum 1.
    void pack(const base::vector<base::vector<Influence>>& perVertex);
    void plain(const char* reason);
    std::uint32_t inverseBindMatrices() const;
    std::uint32_t skeleton() const;

    Export& m_ex;
    Document& m_doc;
    const Export::SkinUse& m_use;
    base::string m_name;
    base::vector<std::size_t> m_jointWalks; // glTF joint -> walk index
    base::vector<Affine> m_bind;            // glTF joint -> bind transform
    SkinWeights m_weights;
};

// The skin's arrays into 'source', or the reason they cannot be written.
const char* readSource(const Export::SkinUse& use, SkinSource& source) {
    const base::IPlugin& skin = *use.skin;
    const base::IPlugin& mesh = *use.mesh;
    source.joints = skin.findVecAttribute<PluginRef>(names::joints);
    if (!source.joints || source.joints->empty())
        return "The skin has no joints";
    const base::AttribMap* pose =
        setOf(mesh, names::bindPoseSets, SCENE_GET(skin, scene::skin_schema, bindPoseSetIndex));
    source.transforms = pose ? pose->findVecAttribute<base::mat43>(names::transforms) : nullptr;
    if (!source.transforms || source.transforms->size() != source.joints->size())
        return "The skin's bind poses do not match its joints";
    const base::AttribMap* set =
        setOf(mesh, names::jointsSets, SCENE_GET(skin, scene::skin_schema, jointsSetIndex));
    if (set) {
        source.indices = set->findVecAttribute<std::uint16_t>(names::indices);
        source.weights = set->findVecAttribute<float>(names::weights);
        source.counts8 = arrayOf<std::uint8_t>(*set, names::jointCounts);
        source.counts16 = arrayOf<std::uint16_t>(*set, names::jointCounts);
    }
    const auto* positions = mesh.findVecAttribute<base::vec3f>(names::positions);
    source.vertices = positions ? positions->size() : 0;
    const std::size_t countSize = source.counts8    ? source.counts8->size()
                                  : source.counts16 ? source.counts16->size()
                                                    : 0;
    constexpr const char* mismatch =
        "The skin's joint weights are missing or do not match its vertices";
    if (!source.indices || !source.weights || source.indices->size() != source.weights->size() ||
        countSize != source.vertices)
        return mismatch;
    std::size_t total = 0;
    for (std::size_t v = 0; v < source.vertices; ++v)
        total += source.countOf(v);
    return total == source.indices->size() ? "" : mismatch;
}

bool SkinWriter::mapJoints(const SkinSource& source, base::vector<std::uint32_t>& slotOf,
                           std::unordered_map<std::size_t, std::uint32_t>& slotOfWalk) {
    const auto& joints = *source.joints;
    std::unordered_map<const base::IPlugin*, std::size_t> walkOf;
    for (std::size_t w = m_ex.walk.size(); w-- > 0;)
        if (m_ex.walk[w].node)
            walkOf[m_ex.walk[w].node] = w;
    slotOf.assign(joints.size(), 0);
    for (std::size_t j = 0; j < joints.size(); ++j) {
        const auto found = joints[j] ? walkOf.find(joints[j].get()) : walkOf.end();
        if (found == walkOf.end())
            return false;
        const auto [slot, fresh] = slotOfWalk.try_emplace(found->second, m_jointWalks.size());
        if (fresh) {
            m_jointWalks.push_back(found->second);
            // The joint's glTF world leaves out its rest; the bind pose puts it back.
            m_bind.push_back(m_ex.walk[found->second].rest * toAffine((*source.transforms)[j]));
        }
        slotOf[j] = slot->second;
    }
    return true;
}

base::vector<base::vector<Influence>>
SkinWriter::influences(const SkinSource& source, const base::vector<std::uint32_t>& slotOf,
                       const std::unordered_map<std::size_t, std::uint32_t>& slotOfWalk) {
    base::vector<base::vector<Influence>> perVertex(source.vertices);
    std::uint32_t orphanSlot = std::uint32_t(-1);
    std::size_t at = 0;
    for (std::size_t v = 0; v < source.vertices; ++v) {
        auto& list = perVertex[v];
        const std::size_t n = source.countOf(v);
        for (std::size_t k = 0; k < n; ++k, ++at) {
            const std::uint16_t bone = (*source.indices)[at];
            const float w = (*source.weights)[at];
            if (bone >= source.joints->size() || !(w > 0) || !std::isfinite(w))
                continue;
            const std::uint32_t slot = slotOf[bone];
            const auto same = std::find_if(list.begin(), list.end(),
                                           [&](const Influence& i) { return i.joint == slot; });
            if (same != list.end())
                same->weight += w;
            else
                list.push_back({slot, w});
        }
        if (list.empty()) {
            if (orphanSlot == std::uint32_t(-1)) {
                const auto found = slotOfWalk.find(m_use.owner);
                if (found != slotOfWalk.end()) {
                    orphanSlot = found->second;
                } else {
                    orphanSlot = std::uint32_t(m_jointWalks.size());
                    m_jointWalks.push_back(m_use.owner);
                    m_bind.push_back(m_ex.walk[m_use.owner].rest);
                }
            }
            list.push_back({orphanSlot, 1});
        }
        std::stable_sort(list.begin(), list.end(), [](const Influence& a, const Influence& b) {
            return a.weight > b.weight;
        });
    }
    return perVertex;
}

void SkinWriter::pack(const base::vector<base::vector<Influence>>& perVertex) {
    std::uint32_t widest = 1;
    for (const auto& list : perVertex)
        widest = std::max(widest, std::uint32_t(list.size()));
    m_weights.sets = (widest + 3) / 4;
    m_weights.shortJoints = m_jointWalks.size() > 256;
    const std::size_t slots = std::size_t(m_weights.sets) * 4;
    const std::size_t vertices = perVertex.size();
    m_weights.joints.assign(vertices * slots, 0);
    m_weights.weights.assign(vertices * slots, 0.0f);
    for (std::size_t v = 0; v < vertices; ++v) {
        double sum = 0;
        for (const Influence& i : perVertex[v])
            sum += i.weight;
        // Single precision of the normalised weights can leave the sum off
        // by a few ulps; the heaviest takes the remainder.
        float written = 0;
        for (std::size_t k = 0; k < perVertex[v].size(); ++k) {
            const float w = float(double(perVertex[v][k].weight) / sum);
            m_weights.joints[v * slots + k] = std::uint16_t(perVertex[v][k].joint);
            m_weights.weights[v * slots + k] = w;
            written += w;
        }
        m_weights.weights[v * slots] += 1.0f - written;
    }
}

const char* SkinWriter::gather() {
    SkinSource source;
    if (const char* reason = readSource(m_use, source); *reason)
        return reason;
    base::vector<std::uint32_t> slotOf;
    std::unordered_map<std::size_t, std::uint32_t> slotOfWalk;
    if (!mapJoints(source, slotOf, slotOfWalk))
        return "The skin's joints are not all exported";
    const auto perVertex = influences(source, slotOf, slotOfWalk);
    if (m_jointWalks.size() > 65536)
        return "The skin has more joints than glTF's 16-bit joint indices reach";
    pack(perVertex);
    return "";
}

void SkinWriter::plain(const char* reason) {
    m_doc.warn("glTF export |{}| {}; its mesh is written without the skin.", m_name, reason);
    const Export::WalkNode& owner = m_ex.walk[m_use.owner];
    const std::int32_t mesh =
        meshIndex(m_ex, *m_use.mesh, owner.baked ? &owner.rest : nullptr, m_use.owner);
    if (mesh == none)
        return;
    auto& a = m_doc.allocator();
    Json json(rapidjson::kObjectType);
    json.AddMember("name", m_doc.name(m_use.mesh->name(true)), a);
    json.AddMember("mesh", mesh, a);
    m_doc.addChild(owner.gltf, std::move(json));
}

// Column-major 4x4 matrices, their last row exactly 0, 0, 0, 1.
std::uint32_t SkinWriter::inverseBindMatrices() const {
    std::uint8_t* at = nullptr;
    const std::uint32_t view = m_doc.bufferView(m_bind.size() * 16 * sizeof(float), noTarget, at);
    auto* out = reinterpret_cast<float*>(at);
    for (const Affine& b : m_bind) {
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r)
                *out++ = float(b.m.m[r][c]);
            *out++ = 0;
        }
        *out++ = float(b.t.x);
        *out++ = float(b.t.y);
        *out++ = float(b.t.z);
        *out++ = 1;
    }
    return m_doc.accessor(view, componentFloat, m_bind.size(), "MAT4");
}

// The deepest node above (or at) every joint.
std::uint32_t SkinWriter::skeleton() const {
    base::vector<std::size_t> chain; // from the first joint up to the root
    for (std::size_t w = m_jointWalks[0]; w != noWalk; w = m_ex.walk[w].parent)
        chain.push_back(w);
    std::size_t deepest = 0; // index into chain
    for (const std::size_t joint : m_jointWalks) {
        for (std::size_t w = joint; w != noWalk; w = m_ex.walk[w].parent) {
            const auto found = std::find(chain.begin(), chain.end(), w);
            if (found != chain.end()) {
                deepest = std::max(deepest, std::size_t(found - chain.begin()));
                break;
            }
        }
    }
    return m_ex.walk[chain[std::min(deepest, chain.size() - 1)]].gltf;
}

void SkinWriter::write() {
    if (const char* reason = gather(); *reason) {
        plain(reason);
        return;
    }
    const std::int32_t mesh =
        meshIndex(m_ex, *m_use.mesh, nullptr, std::size_t(-2) - m_use.owner, &m_weights);
    if (mesh == none)
        return;
    auto& a = m_doc.allocator();
    Json joints(rapidjson::kArrayType);
    for (const std::size_t w : m_jointWalks)
        joints.PushBack(m_ex.walk[w].gltf, a);
    Json skin(rapidjson::kObjectType);
    skin.AddMember("name", m_doc.name(m_name), a);
    skin.AddMember("inverseBindMatrices", inverseBindMatrices(), a);
    skin.AddMember("skeleton", skeleton(), a);
    skin.AddMember("joints", joints, a);
    const std::uint32_t index = m_doc.add("skins", std::move(skin));
    ++m_doc.counts().skins;
    Json node(rapidjson::kObjectType);
    node.AddMember("name", m_doc.name(m_use.mesh->name(true)), a);
    node.AddMember("mesh", mesh, a);
    node.AddMember("skin", index, a);
    m_ex.skinnedRoots.push_back(m_doc.add("nodes", std::move(node)));
    ++m_doc.counts().nodes;
}

} // namespace

void writeSkins(Export& ex) {
    for (const Export::SkinUse& use : ex.skins)
        SkinWriter(ex, use).write();
}

} // namespace gltf
