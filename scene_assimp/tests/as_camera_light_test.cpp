// Cameras and lights: their values, the node that carries them and where they
// end up in the world, compared with the frame assimp's own scene implies.
#include "as_test_fixture.h"

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>

namespace {

using as::fixture::append;
using as::fixture::items;
using as::fixture::objectsOf;
using as::fixture::withChildren;
namespace names = scene::names;
using Children = std::vector<base::ref<base::IPlugin>>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float twoPi = float(2 * std::numbers::pi);

aiLight* addLight(aiScene& scene, const char* name, aiLightSourceType type = aiLightSource_POINT) {
    auto* light = append(scene.mLights, scene.mNumLights, new aiLight);
    light->mName = aiString(name);
    light->mType = type;
    return light;
}

aiCamera* addCamera(aiScene& scene, const char* name) {
    auto* camera = append(scene.mCameras, scene.mNumCameras, new aiCamera);
    camera->mName = aiString(name);
    return camera;
}

aiNode* node(const char* name, const aiMatrix4x4& transform,
             std::initializer_list<aiNode*> kids = {}) {
    aiNode* made = withChildren(name, kids);
    made->mTransformation = transform;
    return made;
}

aiMatrix4x4 placed(aiVector3D translation, aiVector3D axis = {0, 0, 1}, float angle = 0,
                   float scale = 1) {
    aiMatrix4x4 rotation, scaling, moving;
    aiMatrix4x4::Rotation(angle, axis, rotation);
    aiMatrix4x4::Scaling(aiVector3D(scale), scaling);
    aiMatrix4x4::Translation(translation, moving);
    return moving * rotation * scaling;
}

struct Frame {
    base::vec3d position, direction;
};

void expectFrame(const Frame& found, const Frame& expected, const std::string& what) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(found.position[i], expected.position[i], 1e-4) << what << " position " << i;
        EXPECT_NEAR(found.direction[i], expected.direction[i], 1e-5) << what << " direction " << i;
    }
}

// What assimp's scene implies: the global transform of the object's node
// applied to its local frame.
Frame assimpFrame(const aiScene& scene, const aiVector3D& position, const aiVector3D& direction,
                  const aiString& name) {
    aiMatrix4x4 global;
    for (const aiNode* at = scene.mRootNode->FindNode(name); at; at = at->mParent)
        global = at->mTransformation * global;
    const aiVector3D p = global * position;
    aiVector3D d = aiMatrix3x3(global) * direction;
    d.Normalize();
    return {{p.x, p.y, p.z}, {d.x, d.y, d.z}};
}

class CameraLightTest : public as::fixture::ConverterTest {
protected:
    static aiScene& newScene(aiNode* root) {
        auto* made = new aiScene;
        made->mRootNode = root;
        return *made;
    }
    // The fixture owns the scene from here on.
    void run(aiScene& scene, const char* path = "model.dae") { convertAll(&scene, path); }

    base::IPlugin* sceneRoot(std::size_t index) const {
        const auto scenes = objectsOf(*factory, names::scene);
        const auto* root = scenes.at(index)->findAttribute<base::ref<base::IPlugin>>(names::root);
        return root ? root->get() : nullptr;
    }
    std::string warning(const base::IPlugin& object) const {
        const base::string name = object.name();
        return "assimp import " + std::string(name.data(), name.size()) +
               "| Invalid values were left at their defaults!";
    }

    struct Placed {
        Frame frame;
        base::IPlugin* carrier;
    };
    using Placements = std::map<const base::IPlugin*, Placed>;

    // Every object's frame through our node transforms, walking down from the
    // root of scene 'index': its node's world transform applied to the
    // node's origin and to its -Z axis. The first place met counts.
    Placements placements(std::size_t index = 0) const {
        Placements out;
        walk(*sceneRoot(index), base::mat43::identity(), out, 0);
        return out;
    }
    Frame world(const base::IPlugin& object, std::size_t index = 0,
                base::IPlugin** carrier = nullptr) const {
        const Placements all = placements(index);
        const auto found = all.find(&object);
        EXPECT_NE(found, all.end()) << object.name() << " is not in the scene";
        if (carrier)
            *carrier = found == all.end() ? nullptr : found->second.carrier;
        return found == all.end() ? Frame{} : found->second.frame;
    }

private:
    static void walk(base::IPlugin& at, const base::mat43& parent, Placements& out, int depth) {
        const auto* hierarchical = scene::query<scene::IHierarchical>(at);
        if (!hierarchical || depth > 100)
            return;
        const base::mat43 transform = parent * hierarchical->localTransformation();
        const Frame frame{transform.transformPoint({0, 0, 0}),
                          transform.transformVector({0, 0, -1}).normalized()};
        for (const auto& child : items<base::ref<base::IPlugin>>(at, names::children))
            if (child) {
                out.try_emplace(child.get(), Placed{frame, &at});
                walk(*child, transform, out, depth + 1);
            }
    }
};

// ---- Cameras ----

struct CameraRow {
    const char* label;
    const char* path; // the reader's habits follow the extension
    float angle, aspect, orthographicWidth;
    float focalLength;
    base::vec2f sensor;
    const char* warning; // 0: none, "o": orthographic, "i": invalid values
};

// assimp's readers store the full horizontal angle; glTF's is the vertical
// angle times the aspect.
TEST_F(CameraLightTest, CameraLensAndSensor) {
    const float half = float(std::numbers::pi / 2), quarter = float(std::numbers::pi / 4);
    const CameraRow rows[] = {
        {"QuarterTurn", "a.dae", quarter, 1.5f, 0, 43.455844f, {36, 24}, nullptr},
        {"Wide", "a.dae", half, 2, 0, 18, {36, 18}, nullptr},
        {"NoAspect", "a.dae", half, 0, 0, 18, {36, 24}, nullptr},
        // yfov 0.8 at aspect 1.5, and without an aspect.
        {"GltfSample", "a.gltf", 1.2f, 1.5f, 0, 28.382669f, {36, 24}, nullptr},
        {"GltfNoAspect", "a.glb", 0.8f, 0, 0, 28.382669f, {36, 24}, nullptr},
        // Nothing here may divide by tan(0) or write infinity.
        {"Orthographic", "a.gltf", 0, 1, 5, 50, {36, 36}, "o"},
        {"ZeroAngle", "a.dae", 0, 0, 0, 50, {36, 24}, "i"},
        {"StraightAngle", "a.dae", float(std::numbers::pi), 0, 0, 50, {36, 24}, "i"},
        {"GltfStraight", "a.gltf", float(std::numbers::pi) * 2, 2, 0, 50, {36, 18}, "i"},
        {"NaNAngle", "a.dae", nan, 0, 0, 50, {36, 24}, "i"},
        {"InfiniteAspect", "a.dae", half, inf, 0, 18, {36, 24}, "i"},
        {"NegativeAspect", "a.dae", half, -2, 0, 18, {36, 24}, "i"},
    };
    using C = scene::camera_schema;
    for (const CameraRow& row : rows) {
        SCOPED_TRACE(row.label);
        aiScene& source = newScene(new aiNode("root"));
        aiCamera* camera = addCamera(source, row.label);
        camera->mHorizontalFOV = row.angle;
        camera->mAspect = row.aspect;
        camera->mOrthographicWidth = row.orthographicWidth;
        run(source, row.path);

        base::ref<base::IPlugin> made = named(C::type(), row.label);
        ASSERT_TRUE(made);
        EXPECT_NEAR(SCENE_GET(*made, C, focalLength), row.focalLength, 1e-4);
        EXPECT_EQ(SCENE_GET(*made, C, sensor), row.sensor);
        EXPECT_TRUE(SCENE_GET(*made, C, locked));
        const std::string orthographic =
            "assimp import " + std::string(row.label) +
            "| The orthographic projection is not carried; the camera keeps its default focal "
            "length!";
        const bool o = row.warning && *row.warning == 'o', i = row.warning && *row.warning == 'i';
        EXPECT_EQ(captured.count(orthographic), o ? 1u : 0u);
        EXPECT_EQ(captured.count(warning(*made)), i ? 1u : 0u);
    }
}

// ---- Lights ----

struct LightRow {
    const char* label;
    aiLightSourceType type;
    float inner, outer;
    aiVector2D size;
    aiColor3D diffuse, specular;
    // The entries a light must hold besides its name; nothing else is written.
    as::fixture::Expectations written;
    bool warns;
};

TEST_F(CameraLightTest, LightTypesAndValues) {
    using L = scene::light_schema;
    const base::name_id type = L::lightType(), size = L::size(), cone = L::spotConeAngle(),
                        penumbra = L::spotPenumbraAngle(), ratio = L::sizeRatio(),
                        color = L::color(), reflections = L::visibleInReflections();
    const aiColor3D white(1, 1, 1), black(0, 0, 0);
    const base::vec3f unit{1, 1, 1};
    using U8 = std::uint8_t;
    // clang-format off
    const LightRow rows[] = {
        {"Sun", aiLightSource_DIRECTIONAL, twoPi, twoPi, {}, white, white,
         {{type, U8(0)}, {size, 0.f}, {color, unit}}, false},
        // A point light's 2 pi cones are not written.
        {"Bulb", aiLightSource_POINT, twoPi, twoPi, {}, {0.5f, 0.25f, 1}, white,
         {{type, U8(1)}, {size, 0.f}, {color, base::vec3f{0.5f, 0.25f, 1}}}, false},
        // Radians in, degrees out: 0.5 rad is 28.6 degrees, not a pin-point.
        {"Spot", aiLightSource_SPOT, 0.5f, 0.7f, {}, white, white,
         {{type, U8(2)}, {size, 0.f}, {cone, 28.647890f}, {penumbra, 11.459156f}, {color, unit}},
         false},
        {"Panel", aiLightSource_AREA, twoPi, twoPi, {2, 1}, white, white,
         {{type, U8(3)}, {size, 2.f}, {ratio, 2.f}, {color, unit}}, false},
        {"Ambient", aiLightSource_AMBIENT, twoPi, twoPi, {}, {0.2f, 0.3f, 0.4f}, black,
         {{color, base::vec3f{0.2f, 0.3f, 0.4f}}, {reflections, false}}, false},
        {"Undefined", aiLightSource_UNDEFINED, 0, 0, {}, white, {1e-6f, 0, 0},
         {{color, unit}, {reflections, false}}, false},
        // Bad values keep their defaults, with one warning per light.
        {"NaNSpot", aiLightSource_SPOT, nan, 0.7f, {}, white, white,
         {{type, U8(2)}, {size, 0.f}, {color, unit}}, true},
        {"NarrowingSpot", aiLightSource_SPOT, 0.7f, 0.5f, {}, white, white,
         {{type, U8(2)}, {size, 0.f}, {cone, 40.107044f}, {color, unit}}, true},
        {"FlatPanel", aiLightSource_AREA, 0, 0, {2, 0}, white, white,
         {{type, U8(3)}, {size, 2.f}, {color, unit}}, true},
        {"BadColours", aiLightSource_POINT, 0, 0, {}, {nan, 1, 1}, {inf, 0, 0},
         {{type, U8(1)}, {size, 0.f}}, true},
    };
    // clang-format on
    aiScene& source = newScene(new aiNode("root"));
    for (const LightRow& row : rows) {
        aiLight* light = addLight(source, row.label, row.type);
        light->mAngleInnerCone = row.inner;
        light->mAngleOuterCone = row.outer;
        light->mSize = row.size;
        light->mColorDiffuse = row.diffuse;
        light->mColorSpecular = row.specular;
    }
    run(source);

    for (const LightRow& row : rows) {
        SCOPED_TRACE(row.label);
        base::ref<base::IPlugin> light = named(L::type(), row.label);
        ASSERT_TRUE(light);
        EXPECT_EQ(light->entries().size(), row.written.size() + 1);
        as::fixture::expectAttributes(*light, row.written);
        EXPECT_EQ(captured.count(warning(*light)), row.warns ? 1u : 0u);
    }
}

// ---- Placement ----

TEST_F(CameraLightTest, ObjectsLandOnTheirNodesWhereAssimpPutsThem) {
    // The lamp's node is a rotated, scaled leaf: the light's own offset turns
    // and scales with it. The camera's node has a child, so the camera gets a
    // node of its own below it.
    aiNode* root =
        node("root", placed({10, 0, 0}, {0, 0, 1}, 1.0f),
             {node("Lamp", placed({1, 2, 3}, {1, 0, 0}, 0.5f, 2)),
              node("Rig", placed({0, 5, 0}, {0, 1, 0}, -0.7f),
                   {node("Cam", placed({0, 0, 4}, {0, 1, 1}, 0.3f), {new aiNode("Lens")})})});
    aiScene& source = newScene(root);
    aiLight* lamp = addLight(source, "Lamp", aiLightSource_SPOT);
    lamp->mPosition = {0, 1, 0};
    lamp->mDirection = {1, 0, -1};
    lamp->mUp = {0, 0, 1};
    aiCamera* cam = addCamera(source, "Cam");
    cam->mPosition = {1, -1, 2};
    cam->mLookAt = {0, -1, -1};
    run(source);

    // The node kept its name until it took the light's, so the light's own
    // name is the next free one.
    base::ref<base::IPlugin> light = named(names::light, "Lamp1");
    ASSERT_TRUE(light);
    base::IPlugin* carrier = nullptr;
    expectFrame(world(*light, 0, &carrier),
                assimpFrame(source, lamp->mPosition, lamp->mDirection, lamp->mName), "lamp");
    ASSERT_NE(carrier, nullptr);
    // The converted leaf itself carries the light, renamed after it.
    EXPECT_EQ(carrier->name(), "LampNode");
    EXPECT_EQ(objectsOf(*factory, names::node).size(), 6u);
    EXPECT_EQ(items<base::ref<base::IPlugin>>(*carrier, names::children), Children{light});

    base::ref<base::IPlugin> camera = named(names::camera, "Cam1");
    ASSERT_TRUE(camera);
    expectFrame(world(*camera, 0, &carrier),
                assimpFrame(source, cam->mPosition, cam->mLookAt, cam->mName), "camera");
    EXPECT_EQ(carrier->name(), "CamNode");
    EXPECT_EQ(SCENE_GET(*carrier, scene::node_schema, translate), (base::vec3d{1, -1, 2}));
    base::ref<base::IPlugin> camNode = named(names::node, "Cam");
    const Children camChildren = items<base::ref<base::IPlugin>>(*camNode, names::children);
    ASSERT_EQ(camChildren.size(), 2u);
    EXPECT_EQ(camChildren[1].get(), carrier);

    EXPECT_TRUE(captured.messages().empty()) << captured.messages().front();

    // No node of its name, in a second import: a node of its own below that
    // import's scene root, none added to the first scene.
    const std::size_t firstSceneChildren =
        items<base::ref<base::IPlugin>>(*sceneRoot(0), names::children).size();
    aiScene& second = newScene(new aiNode("root"));
    addCamera(second, "Free")->mPosition = {7, 8, 9};
    run(second);
    world(*named(names::camera, "Free"), 1, &carrier);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->name(), "FreeNode");
    EXPECT_EQ(SCENE_GET(*carrier, scene::node_schema, translate), (base::vec3d{7, 8, 9}));
    EXPECT_EQ(items<base::ref<base::IPlugin>>(*sceneRoot(0), names::children).size(),
              firstSceneChildren);
}

TEST_F(CameraLightTest, ManyObjectsOfOneNameAllKeepTheirPlace) {
    // A thousand lights on one leaf: the first folds into it, the others hang
    // below it relative to its new frame. Of two nodes of the name, the first
    // converted (depth first: the one below "Arm") carries them, as assimp
    // finds it. The camera shares its name with a node and a mesh.
    aiNode* root =
        node("root", placed({0, 0, 5}, {1, 1, 0}, 0.4f),
             {withChildren("Arm", {node("Lamp", placed({3, 0, 0}, {0, 0, 1}, 1.2f, 0.5f))}, {0}),
              node("Lamp", placed({-2, 0, 0}))});
    aiScene& source = newScene(root);
    append(source.mMeshes, source.mNumMeshes, as::fixture::makeMesh("Arm", {{0, 0, 0}}));
    constexpr unsigned count = 1000;
    for (unsigned i = 0; i < count; ++i) {
        aiLight* light = addLight(source, "Lamp", aiLightSource_DIRECTIONAL);
        light->mPosition = {float(i % 7), float(i % 3), 1};
        light->mDirection = {std::cos(float(i)), std::sin(float(i)), 0.5f};
    }
    addCamera(source, "Arm");
    run(source);

    const auto lights = objectsOf(*factory, names::light);
    ASSERT_EQ(lights.size(), count);
    std::set<base::string> seen;
    for (const auto& type : {names::node, names::light, names::camera, names::mesh})
        for (const auto& object : objectsOf(*factory, type))
            EXPECT_TRUE(seen.insert(object->name()).second) << object->name();
    const Placements placed = placements();
    for (unsigned i = 0; i < count; ++i) {
        const aiLight* light = source.mLights[i];
        ASSERT_TRUE(placed.contains(lights[i].get()));
        expectFrame(placed.at(lights[i].get()).frame,
                    assimpFrame(source, light->mPosition, light->mDirection, light->mName),
                    "light " + std::to_string(i));
        if (HasFailure())
            break;
    }
    const auto cameras = objectsOf(*factory, names::camera);
    ASSERT_EQ(cameras.size(), 1u);
    world(*cameras[0]);
}

// glTF repeats a camera node's translation in the camera; 3DS gives cameras
// and lights their world position, which a node of the keyframer holds too.
TEST_F(CameraLightTest, PositionsTheReaderPutInTheNodeAreNotCountedTwice) {
    struct Row {
        const char* path;
        bool light;
        aiVector3D node, position;
        base::vec3d expected;
    };
    const aiVector3D at{0.5f, 0.5f, 3};
    const Row rows[] = {
        {"model.gltf", false, at, at, {0.5, 0.5, 3}},
        {"dir.dae/model.GLB", false, at, at, {0.5, 0.5, 3}},
        // The position of the frame the file was saved at.
        {"model.3ds", false, at, {0.5f, 0.5f, 1}, {0.5, 0.5, 3}},
        {"model.3DS", true, at, at, {0.5, 0.5, 3}},
        // Without a keyframer the node is the identity.
        {"model.3ds", false, {}, at, {0.5, 0.5, 3}},
        {"model.3ds", true, {}, at, {0.5, 0.5, 3}},
        // Another reader, a position of its own, a glTF light: both count.
        {"model.dae", false, at, at, {1, 1, 6}},
        {"model.gltf", false, at, {0.5f, 0.5f, 2}, {1, 1, 5}},
        {"model.gltf", true, at, at, {1, 1, 6}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.path) + (row.light ? " light" : " camera") + " row " +
                     std::to_string(i));
        aiScene& source = newScene(
            node("root", aiMatrix4x4(), {node("Object", placed(row.node)), new aiNode("x")}));
        if (row.light) {
            aiLight* light = addLight(source, "Object", aiLightSource_SPOT);
            light->mPosition = row.position;
            light->mDirection = {0, 0, -1};
        } else {
            aiCamera* camera = addCamera(source, "Object");
            camera->mPosition = row.position;
            camera->mLookAt = {0, 0, -1};
        }
        run(source, row.path);
        const auto objects = objectsOf(*factory, row.light ? names::light : names::camera);
        ASSERT_FALSE(objects.empty());
        expectFrame(world(*objects.back(), i), {row.expected, {0, 0, -1}}, row.path);
    }
}

// A camera or light on an animated leaf gets a node of its own below it:
// folding its frame into the leaf would overwrite the animation's links. The
// glTF camera repeats its node's translation, which counts once.
TEST_F(CameraLightTest, ObjectsOnAnimatedNodesKeepTheirMotion) {
    const as::fixture::TestFolder folder("as_camera_");
    const float keys[] = {0, 1, 0, 0, 10, 5, 0, 10, // camera: moves 5 along x in 1 s
                          0, 2, 0, 0, 0,  1, 0, 0.70710678f, 0, 0.70710678f}; // lamp: turns
    folder.write("keys.bin", std::string_view(reinterpret_cast<const char*>(keys), sizeof keys));
    const std::string rig = folder.write("rig.gltf", R"({"asset": {"version": "2.0"},
 "extensionsUsed": ["KHR_lights_punctual"],
 "extensions": {"KHR_lights_punctual": {"lights": [{"type": "spot", "spot": {}}]}},
 "scene": 0, "scenes": [{"nodes": [0, 1]}],
 "nodes": [{"name": "Cam", "camera": 0, "translation": [0, 0, 10],
            "rotation": [-0.0871557, 0, 0, 0.9961947]},
           {"name": "Lamp", "translation": [1, 2, 3],
            "extensions": {"KHR_lights_punctual": {"light": 0}}}],
 "cameras": [{"type": "perspective", "perspective": {"yfov": 0.8, "aspectRatio": 1.5, "znear": 0.1}}],
 "buffers": [{"uri": "keys.bin", "byteLength": 72}],
 "bufferViews": [{"buffer": 0, "byteLength": 72}],
 "accessors": [
   {"bufferView": 0, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [1]},
   {"bufferView": 0, "byteOffset": 8, "componentType": 5126, "count": 2, "type": "VEC3"},
   {"bufferView": 0, "byteOffset": 32, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [2]},
   {"bufferView": 0, "byteOffset": 40, "componentType": 5126, "count": 2, "type": "VEC4"}],
 "animations": [{"samplers": [{"input": 0, "output": 1}, {"input": 2, "output": 3}],
   "channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}},
                {"sampler": 1, "target": {"node": 1, "path": "rotation"}}]}]})");
    factory = as::fixture::loadedFactory("animated");
    ASSERT_TRUE(as::fixture::importFile(*factory, rig));
    const auto cameras = objectsOf(*factory, names::camera);
    const auto lights = objectsOf(*factory, names::light);
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_EQ(lights.size(), 1u);
    // The camera's node is turned 10 degrees down; the lamp turns a quarter
    // turn about y in 2 s, slerped.
    const base::vec3d down{0, -0.1736482, -0.9848078};
    for (const double seconds : {0.0, 0.5, 1.0, 2.0}) {
        SCOPED_TRACE(seconds);
        objectsOf(*factory, names::scene)
            .at(0)
            ->setAttribute(names::time, base::TimeCode::fromSeconds(seconds));
        const double turn = std::numbers::pi / 4 * seconds;
        expectFrame(world(*cameras[0]), {{5 * std::min(seconds, 1.0), 0, 10}, down}, "camera");
        expectFrame(world(*lights[0]), {{1, 2, 3}, {-std::sin(turn), 0, -std::cos(turn)}}, "lamp");
    }
}

TEST_F(CameraLightTest, NonFiniteFramesKeepTheNodesTransform) {
    aiNode* root = node("root", aiMatrix4x4(),
                        {node("Lamp", placed({1, 2, 3}, {0, 0, 1}, 0.5f)), new aiNode("x")});
    aiScene& source = newScene(root);
    aiLight* lamp = addLight(source, "Lamp");
    lamp->mPosition = {nan, 0, 0};
    lamp->mDirection = {0, inf, 0};
    aiLight* free = addLight(source, "Free", aiLightSource_SPOT);
    free->mPosition = {1, 1, 1};
    free->mDirection = {0, -1, 0};
    free->mUp = {nan, 1, 0};
    run(source);

    using N = scene::node_schema;
    base::IPlugin* carrier = nullptr;
    const auto lights = objectsOf(*factory, names::light);
    ASSERT_EQ(lights.size(), 2u);
    const base::ref<base::IPlugin>& light = lights[0];
    expectFrame(world(*light, 0, &carrier), assimpFrame(source, {0, 0, 0}, {0, 0, -1}, lamp->mName),
                "lamp");
    EXPECT_EQ(SCENE_GET(*carrier, N, translate), (base::vec3d{1, 2, 3}));
    EXPECT_EQ(captured.count(warning(*light)), 1u);

    // An unusable up vector still gives a finite frame looking the right way.
    const base::ref<base::IPlugin>& spot = lights[1];
    expectFrame(world(*spot, 0, &carrier), {{1, 1, 1}, {0, -1, 0}}, "spot");
    const base::quatf rotate = SCENE_GET(*carrier, N, rotate);
    EXPECT_NEAR(rotate.lengthSquared(), 1.0f, 1e-6f);
    EXPECT_EQ(captured.count(warning(*spot)), 1u);
}

} // namespace
