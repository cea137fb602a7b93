// The export driver: walks the node tree and writes nodes, cameras and
// lights; meshes and materials come from their own units.
//
// Each node's glTF transform is found from world transforms: the node's
// world (the scene's up axis turned to +Y at the root) taken relative to the
// glTF world of its parent, split into translation, rotation and scale. When
// that split is not exact (shear, or a parent's shear showing through), the
// remainder is baked into the vertices of the node's meshes, so every vertex
// keeps its world position.
#include "gltf_export.h"

#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>
#include <scene_assimp/scene/scene_walk.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#ifndef SCENE_PROJECT_NAME
#define SCENE_PROJECT_NAME "scene_assimp"
#endif
#ifndef SCENE_PROJECT_VERSION
#define SCENE_PROJECT_VERSION "0"
#endif

namespace gltf {

namespace {

namespace names = scene::names;
using base::vec3d;

constexpr double degrees = std::numbers::pi / 180;
// A remainder this close to the identity needs no bake.
constexpr double bakeTolerance = 1e-6;
// The scene model has no clip planes; glTF needs a near one.
constexpr double cameraNear = 0.01;
constexpr std::uint8_t lightDirectional = 0, lightPoint = 1, lightSpot = 2;

// Rows of the turn from each up axis (x, y, z) to glTF's +Y up.
const base::mat33d upTurns[3] = {
    {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, // X up: x -> y, y -> -x
    base::mat33d::identity(),
    {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}, // Z up: z -> y, y -> -z
};

struct Trs {
    vec3d translation{0, 0, 0};
    base::quatd rotation = base::quatd::identity();
    vec3d scale{1, 1, 1};

    Affine matrix() const {
        const base::mat33d r = rotation.rotationMatrix();
        return {r * base::mat33d::diagonal(scale), translation};
    }
};

bool finite(const Affine& a) {
    double sum = a.t.x + a.t.y + a.t.z;
    for (const auto& row : a.m.m)
        sum += row[0] + row[1] + row[2];
    return std::isfinite(sum);
}

// Translation, rotation and scale of 'local': the columns' lengths are the
// scale (the first negated for a mirror), the rotation the orthonormal frame
// closest to the columns taken in order.
Trs split(const Affine& local) {
    Trs trs;
    trs.translation = local.t;
    vec3d c[3] = {local.m.column(0), local.m.column(1), local.m.column(2)};
    const double det = local.m.determinant();
    // Gram-Schmidt: x along column 0, y the part of column 1 across x, z = x cross y.
    vec3d x = c[0], y = c[1];
    double sx = x.length();
    if (det < 0) {
        sx = -sx;
        x = -x;
    }
    if (!(std::abs(sx) > 1e-300) || !std::isfinite(sx))
        return trs;
    x = x * (1 / std::abs(sx));
    y = y - x * dot(x, y);
    const double yl = y.length();
    if (!(yl > 1e-300))
        return trs;
    y = y * (1 / yl);
    const vec3d z = cross(x, y);
    trs.rotation = base::quatd::fromMatrix(base::mat33d::fromColumns(x, y, z)).normalized();
    trs.scale = {sx, dot(y, c[1]), dot(z, c[2])};
    return trs;
}

bool nearIdentity(const Affine& a) {
    const double scale = 1 + a.t.length();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::abs(a.m.m[r][c] - (r == c ? 1.0 : 0.0)) > bakeTolerance)
                return false;
    return a.t.length() <= bakeTolerance * scale;
}

// Whether a node's local transform is its translate, rotate and scale alone:
// no pivots, shear, other rotation modes or broken inheritance.
bool plainTransform(const base::IPlugin& node, bool root) {
    using N = scene::node_schema;
    if (SCENE_GET(node, N, transformation) != 0 || SCENE_GET(node, N, rotateMode) != 2 ||
        (!root && !SCENE_GET(node, N, inheritsTransform)))
        return false;
    for (const base::name_id pivot : {names::rotatePivot, names::scalePivot, names::translatePivot})
        if (node.findEntry(pivot))
            return false;
    return SCENE_GET(node, N, shear) == base::vec3f{0, 0, 0};
}

bool animated(const base::IPlugin& node) {
    for (const base::name_id attribute : {names::translate, names::rotate, names::scale})
        if (const base::Attribute* entry = node.findEntry(attribute))
            if (const_cast<base::Attribute*>(entry)->asLink())
                return true;
    return false;
}

// The node's own translate, rotate and scale, turned by 'turn' (the up turn
// at the root).
Trs ownTrs(const base::IPlugin& node, const base::mat33d& turn) {
    using N = scene::node_schema;
    Trs trs;
    trs.translation = turn * SCENE_GET(node, N, translate);
    const base::quatf q = SCENE_GET(node, N, rotate);
    const base::quatd own{q.w, q.x, q.y, q.z};
    const double length = own.lengthSquared();
    const base::quatd unit =
        length > 1e-12 && std::isfinite(length) ? own.normalized() : base::quatd::identity();
    trs.rotation = (base::quatd::fromMatrix(turn) * unit).normalized();
    const base::vec3f s = SCENE_GET(node, N, scale);
    trs.scale = {s.x, s.y, s.z};
    return trs;
}

class SceneWriter {
public:
    SceneWriter(Export& ex, const base::IPlugin& scene) : m_ex(ex), m_doc(ex.doc), m_scene(scene) {}

    void write();

private:
    struct Placed {
        std::uint32_t gltf; // glTF node index
        Affine world;       // its glTF world transform
        Affine rest;        // what the glTF transform leaves out, baked into meshes
        bool baked;
        std::size_t walkIndex;
        bool hasMesh = false, hasCamera = false, hasLight = false;
    };

    void node(const base::IPlugin& node, std::size_t index, std::size_t parent,
              const base::mat43& world);
    void object(const base::IPlugin& object, std::size_t owner);
    // The glTF node 'owner' hangs 'kind' on, or a new child of it when it already has one.
    Json& carrier(Placed& owner, bool Placed::*kind, const base::IPlugin& object);
    std::int32_t camera(const base::IPlugin& camera);
    std::int32_t light(const base::IPlugin& light);

    Export& m_ex;
    Document& m_doc;
    const base::IPlugin& m_scene;
    base::vector<Placed> m_placed; // by walk index
    base::vector<std::uint32_t> m_roots;
    std::uint32_t m_baked = 0, m_skippedLights = 0;
    Affine m_up = Affine::identity();
};

void SceneWriter::node(const base::IPlugin& node, std::size_t index, std::size_t parent,
                       const base::mat43& worldSingle) {
    auto& a = m_doc.allocator();
    const Affine world = m_up * toAffine(worldSingle);
    const Affine parentWorld =
        parent == scene::SceneWalk::noParent ? Affine::identity() : m_placed[parent].world;
    Affine wanted = inverse(parentWorld) * world;
    if (!finite(wanted))
        wanted = Affine::identity();
    const Affine placed = split(wanted).matrix();
    Affine rest = inverse(placed) * wanted;
    const bool bake = finite(rest) && !nearIdentity(rest);
    if (bake)
        ++m_baked;
    const bool root = parent == scene::SceneWalk::noParent;
    const bool plain = !bake && (root || !m_placed[parent].baked) && plainTransform(node, root);
    // An animated node keeps its own decomposition, which its keys continue.
    Trs trs = split(wanted);
    if (plain && animated(node))
        trs = ownTrs(node, root ? m_up.m : base::mat33d::identity());

    Json json(rapidjson::kObjectType);
    if (const base::string* name = node.findAttribute<base::string>(names::name))
        json.AddMember("name", m_doc.name(*name), a);
    if (trs.translation != vec3d{0, 0, 0})
        json.AddMember("translation",
                       m_doc.numbers(trs.translation.x, trs.translation.y, trs.translation.z), a);
    const base::quatd& q = trs.rotation;
    if (q.w != 1)
        json.AddMember("rotation", m_doc.numbers(q.x, q.y, q.z, q.w), a);
    if (trs.scale != vec3d{1, 1, 1})
        json.AddMember("scale", m_doc.numbers(trs.scale.x, trs.scale.y, trs.scale.z), a);
    std::uint32_t gltf = 0;
    if (parent == scene::SceneWalk::noParent) {
        gltf = m_doc.add("nodes", std::move(json));
        ++m_doc.counts().nodes;
        m_roots.push_back(gltf);
    } else {
        gltf = m_doc.addChild(m_placed[parent].gltf, std::move(json));
    }
    if (m_placed.size() <= index)
        m_placed.resize(index + 1);
    m_placed[index] = {gltf, parentWorld * placed, rest, bake, index};
    if (m_ex.walk.size() <= index)
        m_ex.walk.resize(index + 1);
    m_ex.walk[index] = {&node, gltf, parent, parentWorld * placed, rest, bake, plain};
}

Json& SceneWriter::carrier(Placed& owner, bool Placed::*kind, const base::IPlugin& object) {
    if (!(owner.*kind)) {
        owner.*kind = true;
        return m_doc.item("nodes", owner.gltf);
    }
    Json json(rapidjson::kObjectType);
    json.AddMember("name", m_doc.name(object.name(true)), m_doc.allocator());
    return m_doc.item("nodes", m_doc.addChild(owner.gltf, std::move(json)));
}

void SceneWriter::object(const base::IPlugin& object, std::size_t owner) {
    Placed& placed = m_placed[owner];
    auto& a = m_doc.allocator();
    const base::name_id type = object.className();
    const base::IPlugin* mesh = nullptr;
    if (type == names::mesh) {
        mesh = &object;
    } else if (type == names::skin) {
        // Written once every joint is placed (writeSkins).
        const auto* base = object.findAttribute<base::ref<base::IPlugin>>(names::baseMesh);
        if (base && *base && (*base)->className() == names::mesh)
            m_ex.skins.push_back({&object, base->get(), owner});
        return;
    }
    if (mesh) {
        const std::int32_t index =
            meshIndex(m_ex, *mesh, placed.baked ? &placed.rest : nullptr, owner);
        if (index != none)
            carrier(placed, &Placed::hasMesh, *mesh).AddMember("mesh", index, a);
    } else if (type == names::camera) {
        carrier(placed, &Placed::hasCamera, object).AddMember("camera", camera(object), a);
    } else if (type == names::light) {
        const std::int32_t index = light(object);
        if (index == none)
            return;
        Json extension(rapidjson::kObjectType);
        extension.AddMember("light", index, a);
        Json extensions(rapidjson::kObjectType);
        extensions.AddMember("KHR_lights_punctual", extension, a);
        carrier(placed, &Placed::hasLight, object).AddMember("extensions", extensions, a);
    }
}

// A perspective camera from the sensor and focal length (vertical field of
// view of the sensor height).
std::int32_t SceneWriter::camera(const base::IPlugin& camera) {
    auto& a = m_doc.allocator();
    const float focal = SCENE_GET(camera, scene::camera_schema, focalLength);
    const base::vec2f sensor = SCENE_GET(camera, scene::camera_schema, sensor);
    double yfov = 2 * std::atan(0.5 * double(sensor.y) / double(focal));
    double aspect = double(sensor.x) / double(sensor.y);
    if (!(yfov > 0 && yfov < std::numbers::pi) || !(aspect > 0) || !std::isfinite(aspect)) {
        m_doc.warn("glTF export |{}| The camera's focal length or sensor is not usable; it is "
                   "written with a 40 degree field of view.",
                   camera.name(true));
        yfov = 40 * degrees;
        aspect = 1.5;
    }
    Json perspective(rapidjson::kObjectType);
    perspective.AddMember("aspectRatio", aspect, a);
    perspective.AddMember("yfov", yfov, a);
    perspective.AddMember("znear", cameraNear, a);
    Json json(rapidjson::kObjectType);
    json.AddMember("name", m_doc.name(camera.name(true)), a);
    json.AddMember("type", "perspective", a);
    json.AddMember("perspective", perspective, a);
    ++m_doc.counts().cameras;
    return std::int32_t(m_doc.add("cameras", std::move(json)));
}

// KHR_lights_punctual: directional, point and spot lights (cone angles in
// radians: inner the cone, outer the cone with its penumbra). The colour is
// kept within [0, 1], its excess moved into the intensity.
std::int32_t SceneWriter::light(const base::IPlugin& light) {
    using L = scene::light_schema;
    const std::uint8_t kind = SCENE_GET(light, L, lightType);
    static const char* const types[] = {"directional", "point", "spot"};
    if (kind > lightSpot) {
        ++m_skippedLights;
        return none;
    }
    auto& a = m_doc.allocator();
    base::vec3f color = SCENE_GET(light, L, color);
    float intensity = SCENE_GET(light, L, intensity);
    auto clean = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
    color = {clean(color.x), clean(color.y), clean(color.z)};
    intensity = clean(intensity);
    const float peak = std::max({color.x, color.y, color.z});
    if (peak > 1) {
        color = {color.x / peak, color.y / peak, color.z / peak};
        intensity *= peak;
    }
    Json json(rapidjson::kObjectType);
    json.AddMember("name", m_doc.name(light.name(true)), a);
    json.AddMember("type", rapidjson::StringRef(types[kind]), a);
    json.AddMember("color", m_doc.numbers(color.x, color.y, color.z), a);
    json.AddMember("intensity", intensity, a);
    if (kind == lightSpot) {
        const double quarter = std::numbers::pi / 2;
        double outer = double(clean(SCENE_GET(light, L, spotConeAngle)) +
                              clean(SCENE_GET(light, L, spotPenumbraAngle))) *
                       degrees;
        outer = std::clamp(outer, 1e-4, quarter);
        double inner =
            std::clamp(double(clean(SCENE_GET(light, L, spotConeAngle))) * degrees, 0.0, outer);
        if (inner >= outer)
            inner = outer * 0.999;
        Json spot(rapidjson::kObjectType);
        spot.AddMember("innerConeAngle", inner, a);
        spot.AddMember("outerConeAngle", outer, a);
        json.AddMember("spot", spot, a);
    }
    Json& root = m_doc.rootExtension("KHR_lights_punctual");
    if (!root.HasMember("lights"))
        root.AddMember("lights", Json(rapidjson::kArrayType), a);
    root["lights"].PushBack(json, a);
    m_doc.useExtension("KHR_lights_punctual");
    ++m_doc.counts().lights;
    return std::int32_t(root["lights"].Size() - 1);
}

void SceneWriter::write() {
    const std::uint8_t upAxis = SCENE_GET(m_scene, scene::scene_schema, upAxis);
    m_up = {upTurn(upAxis), {0, 0, 0}};
    m_ex.up = m_up;
    scene::SceneWalk walk;
    walk.accept = [](const base::IPlugin& node, scene::SceneWalk::NodeIndex) {
        return SCENE_GET(node, scene::node_schema, visible);
    };
    walk.node = [this](const base::IPlugin& n, std::size_t index, std::size_t parent,
                       const base::mat43&,
                       const base::mat43& world) { node(n, index, parent, world); };
    walk.object = [this](const base::IPlugin& o, std::size_t owner, const base::mat43&) {
        object(o, owner);
    };
    scene::walkScene(m_scene, walk);
    writeSkins(m_ex);
    for (const std::uint32_t node : m_ex.skinnedRoots)
        m_roots.push_back(node);
    if (m_doc.options().animations)
        writeAnimations(m_ex, m_scene);

    auto& a = m_doc.allocator();
    Json nodes(rapidjson::kArrayType);
    for (const std::uint32_t root : m_roots)
        nodes.PushBack(root, a);
    Json json(rapidjson::kObjectType);
    if (const base::string* name = m_scene.findAttribute<base::string>(names::name))
        json.AddMember("name", m_doc.name(*name), a);
    json.AddMember("nodes", nodes, a);
    m_doc.setDefaultScene(m_doc.add("scenes", std::move(json)));
    if (m_baked)
        m_doc.warn("glTF export| {} nodes have a shear (or a parent's shear) that glTF cannot "
                   "hold; it was baked into the vertices of their meshes.",
                   m_baked);
    if (m_skippedLights)
        m_doc.warn("glTF export| {} lights are neither directional, point nor spot lights; they "
                   "are left out.",
                   m_skippedLights);
}

} // namespace

Affine toAffine(const base::mat43& m) {
    Affine out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m.m[r][c] = double(m.m.m[r][c]);
    out.t = m.t;
    return out;
}

Affine inverse(const Affine& a) {
    const base::mat33d m = a.m.inverse();
    return {m, -(m * a.t)};
}

base::ref<base::IPlugin> sceneOf(const base::PluginFactory& factory) {
    for (std::uint32_t id = factory.pluginCount(); id-- > 0;)
        if (base::ref<base::IPlugin> plugin = factory.plugin(id);
            plugin && plugin->className() == names::scene)
            return plugin;
    return {};
}

base::mat33d upTurn(std::uint8_t upAxis) {
    return upTurns[std::min<std::uint8_t>(upAxis, 2)];
}

std::string_view generatorName() noexcept {
    return SCENE_PROJECT_NAME " glTF writer " SCENE_PROJECT_VERSION;
}

bool exportScene(const base::PluginFactory& factory, const base::IPlugin& scene,
                 const ExportOptions& options, base::Stream& out, base::vector<SideFile>& sideFiles,
                 ExportCounts* counts) {
    ExportOptions chosen = options;
    if (chosen.textureFolders.empty())
        chosen.textureFolders.push_back(factory.name());
    Export ex(chosen);
    SceneWriter(ex, scene).write();
    const bool written = ex.doc.write(out, sideFiles);
    if (counts)
        *counts = ex.doc.counts();
    return written;
}

} // namespace gltf
