// The material conversion on hand-built assimp materials (slots, colours,
// scalars, the glTF metal-rough mode) and through the import of a glTF file,
// whose keys are the ones assimp's reader really writes.
#include "as_test_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace as::fixture;
using MaterialTest = as::fixture::ConverterTest;
using Build = std::function<void(aiMaterial&)>;
using Check = std::function<void(const base::IPlugin&)>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A material named "m" gets the row's properties and must pass its checks.
struct MaterialRow {
    const char* label;
    std::vector<Build> build;
    std::vector<Check> checks;
};

// The properties of a row; the key triples (AI_MATKEY_...) are passed as spelled.
Build color(const char* key, unsigned type, unsigned index, float r, float g, float b) {
    return [=](aiMaterial& m) { setColor(m, key, type, index, r, g, b); };
}
Build scalar(const char* key, unsigned type, unsigned index, float value) {
    return [=](aiMaterial& m) { setFloat(m, key, type, index, value); };
}
Build texture(aiTextureType type, const char* path) {
    return [=](aiMaterial& m) { setTexture(m, type, path); };
}
Build textureFlags(aiTextureType type, int flags) {
    return [=](aiMaterial& m) { setInt(m, _AI_MATKEY_TEXFLAGS_BASE, type, 0, flags); };
}
Build alphaMode(const char* mode) {
    return [=](aiMaterial& m) { setString(m, "$mat.gltf.alphaMode", 0, 0, mode); };
}

// glTF's packed metal-rough image on a material: two texture objects over
// one file, reading blue and green in linear space, the metal one scaled by
// the metallic factor.
void expectPackedMaps(const base::IPlugin& material, const char* file, float metallic) {
    const PluginRef metal = plugin(material, names::metalMap);
    const PluginRef rough = plugin(material, names::roughnessMap);
    ASSERT_TRUE(metal && rough);
    EXPECT_NE(metal.get(), rough.get());
    EXPECT_EQ(text(*metal, names::file), file);
    EXPECT_EQ(text(*rough, names::file), file);
    EXPECT_EQ(value<std::uint8_t>(*metal, names::colorChannels), 5);
    EXPECT_EQ(value<std::uint8_t>(*rough, names::colorChannels), 4);
    EXPECT_EQ(value<std::uint8_t>(*metal, names::colorSpace), 1);
    EXPECT_EQ(value<std::uint8_t>(*rough, names::colorSpace), 1);
    const base::vec3f gain = value<base::vec3f>(*metal, names::colorGain);
    EXPECT_EQ(gain.x, metallic);
    EXPECT_EQ(gain.z, metallic);
    EXPECT_FALSE(holds(*rough, names::colorGain));
}

// The file a map attribute's texture names.
std::string mapFile(const base::IPlugin& m, base::name_id map) {
    const PluginRef texture = plugin(m, map);
    return texture ? text(*texture, names::file) : "<no texture>";
}

// The checks capture the names by reference: the rows are built before the
// schema's names are.
Check floatIs(const base::name_id& name, float expected, float tolerance = 1e-4f) {
    return [&name, expected, tolerance](const base::IPlugin& m) {
        EXPECT_NEAR(value<float>(m, name), expected, tolerance) << name.view();
    };
}
Check byteIs(const base::name_id& name, std::uint8_t expected) {
    return [&name, expected](const base::IPlugin& m) {
        EXPECT_EQ(value<std::uint8_t>(m, name), expected) << name.view();
    };
}
Check colorIs(const base::name_id& name, float r, float g, float b) {
    return [&name, r, g, b](const base::IPlugin& m) {
        const base::vec3f c = value<base::vec3f>(m, name);
        EXPECT_NEAR(c.x, r, 1e-7) << name.view();
        EXPECT_NEAR(c.y, g, 1e-7) << name.view();
        EXPECT_NEAR(c.z, b, 1e-7) << name.view();
    };
}
Check isTrue(const base::name_id& name) {
    return [&name](const base::IPlugin& m) { EXPECT_TRUE(value<bool>(m, name)) << name.view(); };
}
Check absent(const base::name_id& name) {
    return [&name](const base::IPlugin& m) { EXPECT_FALSE(holds(m, name)) << name.view(); };
}
Check mapIs(const base::name_id& name, const char* file) {
    return
        [&name, file](const base::IPlugin& m) { EXPECT_EQ(mapFile(m, name), file) << name.view(); };
}
// A check on the texture object of a map.
Check onMap(const base::name_id& name, Check check) {
    return [&name, check](const base::IPlugin& m) {
        const PluginRef texture = plugin(m, name);
        ASSERT_TRUE(texture) << name.view();
        check(*texture);
    };
}

const Build shininess100 = scalar(AI_MATKEY_SHININESS, 100);
const Build diffuseMap = texture(aiTextureType_DIFFUSE, "d.png");
const Build useAlpha = textureFlags(aiTextureType_DIFFUSE, aiTextureFlags_UseAlpha);

const MaterialRow materialRows[] = {
    // A texture is never multiplied by black; without one, black stays.
    {"BlackDiffuseWithTextureIsWhite",
     {color(AI_MATKEY_COLOR_DIFFUSE, 0, 0, 0), diffuseMap},
     {colorIs(names::color, 1, 1, 1)}},
    {"BlackDiffuseWithoutTextureStays",
     {color(AI_MATKEY_COLOR_DIFFUSE, 0, 0, 0)},
     {colorIs(names::color, 0, 0, 0)}},
    {"NearBlackCountsAsBlack",
     {color(AI_MATKEY_COLOR_DIFFUSE, 0.000005f, 0, 0), diffuseMap},
     {colorIs(names::color, 1, 1, 1)}},
    {"DarkRedIsNotBlack",
     {color(AI_MATKEY_COLOR_DIFFUSE, 0.00002f, 0, 0), diffuseMap},
     {colorIs(names::color, 0.00002f, 0, 0)}},
    {"SpecularMean",
     {color(AI_MATKEY_COLOR_SPECULAR, 0.3f, 0.6f, 0.9f)},
     {floatIs(names::reflectionAmount, 0.599994f, 1e-6f)}},
    {"ReflectiveReplacesSpecular",
     {color(AI_MATKEY_COLOR_SPECULAR, 0.3f, 0.6f, 0.9f), color(AI_MATKEY_COLOR_REFLECTIVE, 1, 1, 1),
      scalar(AI_MATKEY_REFLECTIVITY, 0.5f)},
     {floatIs(names::reflectionAmount, 0.499995f, 1e-6f)}},
    {"BlackSpecularWithMapIsWhite",
     {color(AI_MATKEY_COLOR_SPECULAR, 0, 0, 0), texture(aiTextureType_SPECULAR, "s.png")},
     {floatIs(names::reflectionAmount, 0.99999f, 1e-6f)}},
    {"ShininessZero", {scalar(AI_MATKEY_SHININESS, 0)}, {absent(names::roughness)}},
    {"ShininessAtThreshold", {scalar(AI_MATKEY_SHININESS, 0.001f)}, {absent(names::roughness)}},
    {"Shininess98", {scalar(AI_MATKEY_SHININESS, 98)}, {floatIs(names::roughness, 0.1414f)}},
    {"ShininessWithStrength",
     {shininess100, scalar(AI_MATKEY_SHININESS_STRENGTH, 0.5f)},
     {floatIs(names::roughness, 0.1961f)}},
    {"ShininessNaN", {scalar(AI_MATKEY_SHININESS, nan)}, {absent(names::roughness)}},
    {"ShininessInfinite", {scalar(AI_MATKEY_SHININESS, inf)}, {absent(names::roughness)}},
    {"StrengthMakesExponentNegative",
     {shininess100, scalar(AI_MATKEY_SHININESS_STRENGTH, -1)},
     {absent(names::roughness)}},
    {"Refraction15", {scalar(AI_MATKEY_REFRACTI, 1.5f)}, {floatIs(names::reflectivity, 0.2353f)}},
    {"Refraction1", {scalar(AI_MATKEY_REFRACTI, 1)}, {absent(names::reflectivity)}},
    {"Refraction11RaisedTo002",
     {scalar(AI_MATKEY_REFRACTI, 1.1f)},
     {floatIs(names::reflectivity, 0.1176f)}},
    {"Refraction3CutTo017", {scalar(AI_MATKEY_REFRACTI, 3)}, {floatIs(names::reflectivity, 1)}},
    {"RefractionNaN", {scalar(AI_MATKEY_REFRACTI, nan)}, {absent(names::reflectivity)}},
    {"RefractionInfinite", {scalar(AI_MATKEY_REFRACTI, inf)}, {absent(names::reflectivity)}},
    {"Opacity",
     {scalar(AI_MATKEY_OPACITY, 0.25f)},
     {colorIs(names::transparency, 0.75f, 0.75f, 0.75f)}},
    // OBJ gives every material a white transparent colour: an opaque
    // one must not come in fully transparent.
    {"OpacityOverTransparentColour",
     {scalar(AI_MATKEY_OPACITY, 1), color(AI_MATKEY_COLOR_TRANSPARENT, 1, 1, 1)},
     {colorIs(names::transparency, 0, 0, 0)}},
    {"TransparentColourAlone",
     {color(AI_MATKEY_COLOR_TRANSPARENT, 0.1f, 0.2f, 0.3f)},
     {colorIs(names::transparency, 0.1f, 0.2f, 0.3f)}},
    {"OpacityMapLeavesTransparencyAlone",
     {scalar(AI_MATKEY_OPACITY, 0.25f), texture(aiTextureType_OPACITY, "o.png")},
     {absent(names::transparency), mapIs(names::visibilityMap, "o.png")}},
    {"AlphaModeMask", {diffuseMap, alphaMode("MASK")}, {isTrue(names::visibilityFromColorMap)}},
    {"AlphaModeBlendAnyCase",
     {diffuseMap, alphaMode("bLeNd")},
     {isTrue(names::visibilityFromColorMap)}},
    {"AlphaModeOpaque", {diffuseMap, alphaMode("OPAQUE")}, {absent(names::visibilityFromColorMap)}},
    {"UseAlphaFlag", {diffuseMap, useAlpha}, {isTrue(names::visibilityFromColorMap)}},
    {"UseAlphaFlagWithOpacityMap",
     {diffuseMap, texture(aiTextureType_OPACITY, "o.png"), useAlpha},
     {absent(names::visibilityFromColorMap)}},
    {"Lightmap",
     {texture(aiTextureType_AMBIENT, "a.png"), texture(aiTextureType_LIGHTMAP, "l.png")},
     {byteIs(names::ambientType, 2), mapIs(names::ambientMap, "l.png"),
      onMap(names::ambientMap, byteIs(names::colorChannels, 1))}},
    {"LaterSlotsReplaceEarlier",
     {texture(aiTextureType_HEIGHT, "h.png"), texture(aiTextureType_NORMALS, "n.png"),
      texture(aiTextureType_SPECULAR, "s.png"), texture(aiTextureType_REFLECTION, "r.png")},
     {mapIs(names::bumpMap, "n.png"), mapIs(names::reflectionAmountMap, "r.png")}},
    {"ShininessMapIsInverted",
     {texture(aiTextureType_SHININESS, "g.png")},
     {onMap(names::roughnessMap, isTrue(names::colorInvert))}},
    {"NoEmissionIsModel1", {}, {byteIs(names::model, 1)}},
    {"BlackEmissionIsStillEmission",
     {color(AI_MATKEY_COLOR_EMISSIVE, 0, 0, 0)},
     {absent(names::model), colorIs(names::emission, 0, 0, 0)}},
    {"EmissionMapWhitensBlack",
     {color(AI_MATKEY_COLOR_EMISSIVE, 0, 0, 0), texture(aiTextureType_EMISSIVE, "e.png")},
     {absent(names::model), colorIs(names::emission, 1, 1, 1)}},
    // Newer texture types fill only what the classic slots left empty,
    // with the settings of their classic counterparts.
    {"PhysicalTypesFillEmptySlots",
     {color(AI_MATKEY_COLOR_DIFFUSE, 0, 0, 0), texture(aiTextureType_BASE_COLOR, "albedo.png"),
      texture(aiTextureType_NORMAL_CAMERA, "normal.png"),
      texture(aiTextureType_EMISSION_COLOR, "emission.png"),
      texture(aiTextureType_METALNESS, "metal.png"),
      texture(aiTextureType_DIFFUSE_ROUGHNESS, "rough.png"),
      texture(aiTextureType_AMBIENT_OCCLUSION, "ao.png")},
     {mapIs(names::colorMap, "albedo.png"), colorIs(names::color, 1, 1, 1),
      mapIs(names::bumpMap, "normal.png"), mapIs(names::emissionMap, "emission.png"),
      absent(names::model), mapIs(names::ambientMap, "ao.png"), mapIs(names::metalMap, "metal.png"),
      onMap(names::metalMap, byteIs(names::colorChannels, 5)),
      onMap(names::metalMap, byteIs(names::colorSpace, 1)), mapIs(names::roughnessMap, "rough.png"),
      onMap(names::roughnessMap, byteIs(names::colorChannels, 4))}},
    {"PhysicalTypesNeverReplaceClassic",
     {texture(aiTextureType_DIFFUSE, "diffuse.png"),
      texture(aiTextureType_BASE_COLOR, "albedo.png"), texture(aiTextureType_NORMALS, "n.png"),
      texture(aiTextureType_NORMAL_CAMERA, "normal.png")},
     {mapIs(names::colorMap, "diffuse.png"), mapIs(names::bumpMap, "n.png")}},
    // Hundreds of textures on one slot: index 0 is the one used.
    {"HundredsOfTextures",
     {[](aiMaterial& m) {
         for (unsigned i = 0; i < 300; ++i)
             setTexture(m, aiTextureType_DIFFUSE, ("t" + std::to_string(i) + ".png").c_str(), i);
     }},
     {mapIs(names::colorMap, "t0.png")}},
};

TEST_F(MaterialTest, RulesOfTheConversion) {
    for (const MaterialRow& row : materialRows) {
        SCOPED_TRACE(row.label);
        aiMaterial* material = namedMaterial("m");
        for (const Build& set : row.build)
            set(*material);
        begin(makeScene({}, {material}));
        const base::ref<scene::IMaterial> converted = convertMaterial();
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->className(), names::principalMaterial);
        for (const Check& check : row.checks)
            check(*converted);
    }
}

TEST_F(MaterialTest, DefaultMaterialIsSkippedAndNamesAreUnique) {
    begin(makeScene({}, {namedMaterial("DefaultMaterial"), namedMaterial("defaultmaterial"),
                         namedMaterial(nullptr), namedMaterial(""), namedMaterial("Material")}));
    EXPECT_FALSE(convertMaterial(0));
    std::vector<std::string> named;
    for (unsigned i = 1; i < 5; ++i) {
        const base::ref<scene::IMaterial> m = convertMaterial(i);
        ASSERT_TRUE(m);
        named.push_back(m->name().c_str());
    }
    EXPECT_EQ(named,
              (std::vector<std::string>{"defaultmaterial", "Material", "Material1", "Material2"}));
}

// A glTF metal-rough material (the whole glTF import checks its other maps):
// the packed image serves two maps; the shininess assimp derives is not
// converted, and without a packed image the factor still gives the roughness.
TEST_F(MaterialTest, MetalRoughMode) {
    aiMaterial* m = namedMaterial("gltf");
    setInt(*m, AI_MATKEY_SHADING_MODEL, aiShadingMode_PBR_BRDF);
    setFloat(*m, AI_MATKEY_METALLIC_FACTOR, 0.25f);
    setFloat(*m, AI_MATKEY_ROUGHNESS_FACTOR, 0.6f);
    setFloat(*m, AI_MATKEY_SHININESS, 98);
    setColor(*m, AI_MATKEY_COLOR_DIFFUSE, 0.5f, 0.5f, 0.5f);
    setFloat(*m, AI_MATKEY_GLOSSINESS_FACTOR, 1);
    setTexture(*m, aiTextureType_DIFFUSE, "base.png");
    setTexture(*m, aiTextureType_BASE_COLOR, "base.png");
    setTexture(*m, aiTextureType_UNKNOWN, "mr.png");
    setTexture(*m, aiTextureType_METALNESS, "mr.png");
    setTexture(*m, aiTextureType_DIFFUSE_ROUGHNESS, "mr.png");
    aiMaterial* plain = namedMaterial("plainGltf");
    setInt(*plain, AI_MATKEY_SHADING_MODEL, aiShadingMode_PBR_BRDF);
    setFloat(*plain, AI_MATKEY_METALLIC_FACTOR, 1);
    setFloat(*plain, AI_MATKEY_ROUGHNESS_FACTOR, 0.3f);
    begin(makeScene({}, {m, plain}));

    const base::ref<scene::IMaterial> gltf = convertMaterial(0);
    ASSERT_TRUE(gltf);
    EXPECT_EQ(captured.count("assimp import gltf| Specular-glossiness material attributes are "
                             "not currently supported. Will use metallic-roughness if present."),
              1u);
    expectPackedMaps(*gltf, "mr.png", 0.25f);
    EXPECT_EQ(value<float>(*gltf, names::roughness), 0.6f);
    EXPECT_EQ(mapFile(*gltf, names::colorMap), "base.png");
    const base::ref<scene::IMaterial> second = convertMaterial(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(value<float>(*second, names::roughness), 0.3f);
    EXPECT_FALSE(holds(*second, names::metalMap));
    EXPECT_FALSE(holds(*second, names::model));
}

// The driver fills the material list before the nodes, and a mesh takes its
// material and its displacement map from there.
TEST_F(MaterialTest, MeshesTakeTheirMaterialAndDisplacementMap) {
    aiMaterial* displaced = namedMaterial("displaced");
    setTexture(*displaced, aiTextureType_DISPLACEMENT, "height.png");
    aiMaterial* broken = namedMaterial("broken");
    setTexture(*broken, aiTextureType_DISPLACEMENT, "*5");
    aiMaterial* skipped = namedMaterial("DefaultMaterial");
    setTexture(*skipped, aiTextureType_DISPLACEMENT, "height.png");

    aiScene* scene = makeScene({makeLine("a", 3), makeLine("b", 3), makeLine("c", 3)},
                               {displaced, broken, skipped});
    for (unsigned i = 0; i < 3; ++i)
        scene->mMeshes[i]->mMaterialIndex = i;
    begin(scene);
    auto& materials = state->materials;
    for (unsigned i = 0; i < 3; ++i)
        materials[i] = convertMaterial(i);

    std::vector<base::IPlugin*> meshes;
    for (unsigned i = 0; i < 3; ++i)
        meshes.push_back(meshOf(convert(i)));
    const PluginRef map = plugin(*meshes[0], names::displaceMap);
    ASSERT_TRUE(map);
    EXPECT_EQ(text(*map, names::file), "height.png");
    EXPECT_TRUE(value<bool>(*meshes[0], names::displace));
    // The displacement image cannot be read: the mesh keeps its material only.
    EXPECT_TRUE(holds(*item(*meshes[1], names::primitives, 0), names::materials));
    EXPECT_FALSE(holds(*meshes[1], names::displace));
    EXPECT_FALSE(holds(*meshes[1], names::displaceMap));
    // No material converted: neither materials nor displacement.
    EXPECT_FALSE(holds(*item(*meshes[2], names::primitives, 0), names::materials));
    EXPECT_FALSE(holds(*meshes[2], names::displace));
}

// ---- A whole import ----

// One triangle with texture coordinates: 3 positions, then 3 UVs.
std::string triangleBytes() {
    const float values[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    return std::string(reinterpret_cast<const char*>(values), sizeof values);
}

// Every map of a metal-rough material, plus an image held in the file that
// two materials share.
constexpr const char* gltfWithEveryMap = R"({
  "asset": {"version": "2.0"},
  "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 0},
                             {"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 1},
                             {"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 2}]}],
  "buffers": [{"uri": "tri.bin", "byteLength": 60}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                  {"buffer": 0, "byteOffset": 36, "byteLength": 24}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [1, 1, 0]},
                {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}],
  "samplers": [{"wrapS": 33071, "wrapT": 33648}],
  "images": [{"uri": "base.png"}, {"uri": "mr.png"}, {"uri": "normal.png"},
             {"uri": "occlusion.png"}, {"uri": "emissive.png"},
             {"uri": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="}],
  "textures": [{"source": 0, "sampler": 0}, {"source": 1}, {"source": 2}, {"source": 3},
               {"source": 4}, {"source": 5}],
  "materials": [
    {"name": "Full",
     "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "baseColorFactor": [0, 0, 0, 1],
                              "metallicRoughnessTexture": {"index": 1},
                              "metallicFactor": 0.25, "roughnessFactor": 0.6},
     "normalTexture": {"index": 2}, "occlusionTexture": {"index": 3},
     "emissiveTexture": {"index": 4}, "emissiveFactor": [1, 1, 1], "alphaMode": "BLEND"},
    {"name": "EmbeddedA", "pbrMetallicRoughness": {"baseColorTexture": {"index": 5}}},
    {"name": "EmbeddedB", "pbrMetallicRoughness": {"baseColorTexture": {"index": 5}},
     "alphaMode": "mask"}]
})";

TEST(MaterialImport, GltfMetalRoughWithEveryMap) {
    const TestFolder folder{"as_material_"};
    // Named after the folder, so file paths below it are written relative.
    base::ref<base::PluginFactory> factory = loadedFactory((folder.path.string() + "/").c_str());
    folder.write("tri.bin", triangleBytes());
    ASSERT_TRUE(importFile(*factory, folder.write("every.gltf", gltfWithEveryMap)));
    auto material = [&](std::string_view name) {
        return named(*factory, names::principalMaterial, name);
    };

    // assimp adds an unnamed material for glTF, which comes in as "Material".
    EXPECT_EQ(objectsOf(*factory, names::principalMaterial).size(), 4u);
    EXPECT_TRUE(material("Material"));
    const PluginRef full = material("Full");
    ASSERT_TRUE(full);
    std::vector<std::string> meshMaterials;
    for (const PluginRef& mesh : objectsOf(*factory, names::mesh))
        for (const PluginRef& m :
             items<PluginRef>(*item(*mesh, names::primitives, 0), names::materials))
            meshMaterials.push_back(m->name().c_str());
    std::sort(meshMaterials.begin(), meshMaterials.end());
    EXPECT_EQ(meshMaterials, (std::vector<std::string>{"EmbeddedA", "EmbeddedB", "Full"}));

    expectPackedMaps(*full, "mr.png", 0.25f);
    EXPECT_NEAR(value<float>(*full, names::roughness), 0.6f, 1e-6);

    const PluginRef base = plugin(*full, names::colorMap);
    ASSERT_TRUE(base);
    EXPECT_EQ(text(*base, names::file), "base.png");
    EXPECT_EQ(value<std::uint8_t>(*base, names::wrapModeU), 2);
    EXPECT_EQ(value<std::uint8_t>(*base, names::wrapModeV), 1);
    // A black base colour under a texture comes in white.
    EXPECT_EQ(value<base::vec3f>(*full, names::color).x, 1.0f);
    EXPECT_TRUE(value<bool>(*full, names::visibilityFromColorMap));
    EXPECT_EQ(text(*plugin(*full, names::bumpMap), names::file), "normal.png");
    EXPECT_EQ(text(*plugin(*full, names::emissionMap), names::file), "emissive.png");
    const PluginRef occlusion = plugin(*full, names::ambientMap);
    ASSERT_TRUE(occlusion);
    EXPECT_EQ(text(*occlusion, names::file), "occlusion.png");
    EXPECT_EQ(value<std::uint8_t>(*occlusion, names::colorChannels), 3);
    EXPECT_EQ(value<std::uint8_t>(*full, names::ambientType), 1);
    EXPECT_FALSE(holds(*full, names::model));

    // One image held in the file, two materials: one buffer, two textures.
    const PluginRef a = plugin(*material("EmbeddedA"), names::colorMap);
    const PluginRef b = plugin(*material("EmbeddedB"), names::colorMap);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(text(*a, names::file), "0.png");
    EXPECT_EQ(a->findVecAttribute<std::uint8_t>(names::embeddedFile)->size(), 16u);
    EXPECT_EQ(b->findVecAttribute<std::uint8_t>(names::embeddedFile)->size(), 16u);
    EXPECT_EQ(objectsOf(*factory, names::buffer).size(), 1u);
    EXPECT_EQ(objectsOf(*factory, names::bufferAdapter).size(), 1u);
    EXPECT_FALSE(holds(*material("EmbeddedA"), names::visibilityFromColorMap));
    EXPECT_TRUE(value<bool>(*material("EmbeddedB"), names::visibilityFromColorMap));
}

} // namespace
