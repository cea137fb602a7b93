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

// Used as invalid inputs: a NaN or infinite shininess, or an infinite refraction index, must leave
// the derived attribute unset.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A material named after the row gets the row's properties; then its
// attributes, and those of the texture objects of its maps, are checked.
struct MaterialRow {
    // Both the name given to the source material and the trace label shown on a failure.
    const char* label;
    // Applied in order to the fresh material, so a later setter can overwrite an earlier one on
    // the same key.
    std::vector<Build> build;
    // Checked on the converted material itself; an entry holding Absent requires the attribute to
    // be unset.
    Expectations material;
    // Each pair names an attribute of the material that refers to a texture object, and the
    // expectations checked on that object. Most rows leave this empty.
    std::vector<std::pair<base::name_id, Expectations>> maps = {};
};

// The properties of a row; the key triples (AI_MATKEY_...) are passed as spelled.
Build color(const char* key, unsigned type, unsigned index, float r, float g, float b) {
    // The key pointer is captured by value. AI_MATKEY key strings are literals, so the pointer
    // stays valid until the row is built.
    return [=](aiMaterial& m) { setColor(m, key, type, index, r, g, b); };
}
Build scalar(const char* key, unsigned type, unsigned index, float value) {
    return [=](aiMaterial& m) { setFloat(m, key, type, index, value); };
}
Build texture(aiTextureType type, const char* path) {
    return [=](aiMaterial& m) { setTexture(m, type, path); };
}
Build textureFlags(aiTextureType type, int flags) {
    // Sets the flags of texture index 0 of that type, the same index that setTexture fills by
    // default.
    return [=](aiMaterial& m) { setInt(m, _AI_MATKEY_TEXFLAGS_BASE, type, 0, flags); };
}
Build alphaMode(const char* mode) {
    // Writes the glTF alpha mode under type 0 and index 0. The rows below show that the mode is
    // compared without regard to case.
    return [=](aiMaterial& m) { setString(m, "$mat.gltf.alphaMode", 0, 0, mode); };
}

// The specular rows expect the mean of the colour times 0.99999. For example, (0.3+0.6+0.9)/3 =
// 0.6 becomes 0.599994. A white reflective colour with reflectivity 0.5 gives 0.499995 and ignores
// the specular colour. A black specular colour under a map counts as white, 0.99999.
TEST_F(MaterialTest, RulesOfTheConversion) {
    using U8 = std::uint8_t;
    // Shared by the strength rows, whose roughness is sqrt(2/(exponent+2)). Shininess 100 times
    // strength 0.5 is 50, giving sqrt(2/52) = 0.1961161. Shininess98 gives sqrt(2/100) =
    // 0.1414214. A strength of −1 makes the exponent −100, which leaves roughness unset.
    const Build shininess100 = scalar(AI_MATKEY_SHININESS, 100);
    // With this map present, a red of 0.000005 still counts as black and turns white, while
    // 0.00002 is kept as it is. The black threshold therefore lies between those two values.
    const Build diffuseMap = texture(aiTextureType_DIFFUSE, "d.png");
    // Makes the diffuse map drive visibility, but only when no opacity map is present (see
    // UseAlphaFlagWithOpacityMap).
    const Build useAlpha = textureFlags(aiTextureType_DIFFUSE, aiTextureFlags_UseAlpha);
    // Selects the metal-rough mode. In that mode, MetalRoughFactors expects roughness 0.3 from the
    // factor, not the value that shininess 98 would give, and no metal map without a texture.
    const Build metalRough = [](aiMaterial& m) {
        setInt(m, AI_MATKEY_SHADING_MODEL, aiShadingMode_PBR_BRDF);
    };
    const Absent absent;
    // The refraction rows expect reflectivity ((n−1)/(n+1))² divided by 0.17. For n = 1.5,
    // 0.04/0.17 = 0.2352941. For n = 1.1, about 0.0023 is raised to 0.02, giving 0.1176471. For n
    // = 3, 0.25 is cut to 0.17, giving 1.0. For n = 1, the result is 0 and the attribute stays
    // unset.
    const MaterialRow rows[] = {
        // A texture is never multiplied by black; without one, black stays.
        {"BlackDiffuseWithTextureIsWhite",
         {color(AI_MATKEY_COLOR_DIFFUSE, 0, 0, 0), diffuseMap},
         {{names::color, base::vec3f{1, 1, 1}}}},
        {"BlackDiffuseWithoutTextureStays",
         {color(AI_MATKEY_COLOR_DIFFUSE, 0, 0, 0)},
         {{names::color, base::vec3f{0, 0, 0}}}},
        {"NearBlackCountsAsBlack",
         {color(AI_MATKEY_COLOR_DIFFUSE, 0.000005f, 0, 0), diffuseMap},
         {{names::color, base::vec3f{1, 1, 1}}}},
        {"DarkRedIsNotBlack",
         {color(AI_MATKEY_COLOR_DIFFUSE, 0.00002f, 0, 0), diffuseMap},
         {{names::color, base::vec3f{0.00002f, 0, 0}}}},
        {"SpecularMean",
         {color(AI_MATKEY_COLOR_SPECULAR, 0.3f, 0.6f, 0.9f)},
         {{names::reflectionAmount, 0.599994f}}},
        {"ReflectiveReplacesSpecular",
         {color(AI_MATKEY_COLOR_SPECULAR, 0.3f, 0.6f, 0.9f),
          color(AI_MATKEY_COLOR_REFLECTIVE, 1, 1, 1), scalar(AI_MATKEY_REFLECTIVITY, 0.5f)},
         {{names::reflectionAmount, 0.499995f}}},
        {"BlackSpecularWithMapIsWhite",
         {color(AI_MATKEY_COLOR_SPECULAR, 0, 0, 0), texture(aiTextureType_SPECULAR, "s.png")},
         {{names::reflectionAmount, 0.99999f}}},
        {"ShininessAtThreshold", {scalar(AI_MATKEY_SHININESS, 0.001f)}, {{names::roughness, absent}}},
        {"Shininess98", {scalar(AI_MATKEY_SHININESS, 98)}, {{names::roughness, 0.1414214f}}},
        {"ShininessWithStrength",
         {shininess100, scalar(AI_MATKEY_SHININESS_STRENGTH, 0.5f)},
         {{names::roughness, 0.1961161f}}},
        {"ShininessNaN", {scalar(AI_MATKEY_SHININESS, nan)}, {{names::roughness, absent}}},
        {"ShininessInfinite", {scalar(AI_MATKEY_SHININESS, inf)}, {{names::roughness, absent}}},
        {"StrengthMakesExponentNegative",
         {shininess100, scalar(AI_MATKEY_SHININESS_STRENGTH, -1)},
         {{names::roughness, absent}}},
        {"Refraction15", {scalar(AI_MATKEY_REFRACTI, 1.5f)}, {{names::reflectivity, 0.2352941f}}},
        {"Refraction1", {scalar(AI_MATKEY_REFRACTI, 1)}, {{names::reflectivity, absent}}},
        {"Refraction11RaisedTo002",
         {scalar(AI_MATKEY_REFRACTI, 1.1f)},
         {{names::reflectivity, 0.1176471f}}},
        {"Refraction3CutTo017", {scalar(AI_MATKEY_REFRACTI, 3)}, {{names::reflectivity, 1.0f}}},
        {"RefractionInfinite", {scalar(AI_MATKEY_REFRACTI, inf)}, {{names::reflectivity, absent}}},
        {"Opacity",
         {scalar(AI_MATKEY_OPACITY, 0.25f)},
         {{names::transparency, base::vec3f{0.75f, 0.75f, 0.75f}}}},
        // OBJ gives every material a white transparent colour: an opaque
        // one must not come in fully transparent.
        {"OpacityOverTransparentColour",
         {scalar(AI_MATKEY_OPACITY, 1), color(AI_MATKEY_COLOR_TRANSPARENT, 1, 1, 1)},
         {{names::transparency, base::vec3f{0, 0, 0}}}},
        {"TransparentColourAlone",
         {color(AI_MATKEY_COLOR_TRANSPARENT, 0.1f, 0.2f, 0.3f)},
         {{names::transparency, base::vec3f{0.1f, 0.2f, 0.3f}}}},
        {"OpacityMapLeavesTransparencyAlone",
         {scalar(AI_MATKEY_OPACITY, 0.25f), texture(aiTextureType_OPACITY, "o.png")},
         {{names::transparency, absent}, {names::visibilityMap, "o.png"}}},
        {"AlphaModeMask", {diffuseMap, alphaMode("MASK")}, {{names::visibilityFromColorMap, true}}},
        {"AlphaModeBlendAnyCase",
         {diffuseMap, alphaMode("bLeNd")},
         {{names::visibilityFromColorMap, true}}},
        {"AlphaModeOpaque",
         {diffuseMap, alphaMode("OPAQUE")},
         {{names::visibilityFromColorMap, absent}}},
        {"UseAlphaFlag", {diffuseMap, useAlpha}, {{names::visibilityFromColorMap, true}}},
        {"UseAlphaFlagWithOpacityMap",
         {diffuseMap, texture(aiTextureType_OPACITY, "o.png"), useAlpha},
         {{names::visibilityFromColorMap, absent}}},
        {"Lightmap",
         {texture(aiTextureType_AMBIENT, "a.png"), texture(aiTextureType_LIGHTMAP, "l.png")},
         {{names::ambientType, U8(2)}, {names::ambientMap, "l.png"}},
         {{names::ambientMap, {{names::colorChannels, U8(1)}}}}},
        {"LaterSlotsReplaceEarlier",
         {texture(aiTextureType_HEIGHT, "h.png"), texture(aiTextureType_NORMALS, "n.png"),
          texture(aiTextureType_SPECULAR, "s.png"), texture(aiTextureType_REFLECTION, "r.png")},
         {{names::bumpMap, "n.png"}, {names::reflectionAmountMap, "r.png"}}},
        {"ShininessMapIsInverted",
         {texture(aiTextureType_SHININESS, "g.png")},
         {},
         {{names::roughnessMap, {{names::colorInvert, true}}}}},
        {"NoEmissionIsModel1", {}, {{names::model, U8(1)}}},
        {"BlackEmissionIsStillEmission",
         {color(AI_MATKEY_COLOR_EMISSIVE, 0, 0, 0)},
         {{names::model, absent}, {names::emission, base::vec3f{0, 0, 0}}}},
        {"EmissionMapWhitensBlack",
         {color(AI_MATKEY_COLOR_EMISSIVE, 0, 0, 0), texture(aiTextureType_EMISSIVE, "e.png")},
         {{names::model, absent}, {names::emission, base::vec3f{1, 1, 1}}}},
        // Newer texture types fill only what the classic slots left empty,
        // with the settings of their classic counterparts.
        {"PhysicalTypesFillEmptySlots",
         {color(AI_MATKEY_COLOR_DIFFUSE, 0, 0, 0), texture(aiTextureType_BASE_COLOR, "albedo.png"),
          texture(aiTextureType_NORMAL_CAMERA, "normal.png"),
          texture(aiTextureType_EMISSION_COLOR, "emission.png"),
          texture(aiTextureType_METALNESS, "metal.png"),
          texture(aiTextureType_DIFFUSE_ROUGHNESS, "rough.png"),
          texture(aiTextureType_AMBIENT_OCCLUSION, "ao.png")},
         {{names::colorMap, "albedo.png"},
          {names::color, base::vec3f{1, 1, 1}},
          {names::bumpMap, "normal.png"},
          {names::emissionMap, "emission.png"},
          {names::model, absent},
          {names::ambientMap, "ao.png"},
          {names::metalMap, "metal.png"},
          {names::roughnessMap, "rough.png"}},
         {{names::metalMap, {{names::colorChannels, U8(5)}, {names::colorSpace, U8(1)}}},
          {names::roughnessMap, {{names::colorChannels, U8(4)}}}}},
        {"PhysicalTypesNeverReplaceClassic",
         {texture(aiTextureType_DIFFUSE, "diffuse.png"),
          texture(aiTextureType_BASE_COLOR, "albedo.png"), texture(aiTextureType_NORMALS, "n.png"),
          texture(aiTextureType_NORMAL_CAMERA, "normal.png")},
         {{names::colorMap, "diffuse.png"}, {names::bumpMap, "n.png"}}},
        // Hundreds of textures on one slot: index 0 is the one used.
        {"HundredsOfTextures",
         {[](aiMaterial& m) {
             // Fills indices 0 to 299 of one slot. Only t0.png may reach the colour map, so no
             // other index is read in its place.
             for (unsigned i = 0; i < 300; ++i)
                 setTexture(m, aiTextureType_DIFFUSE, ("t" + std::to_string(i) + ".png").c_str(),
                            i);
         }},
         {{names::colorMap, "t0.png"}}},
        // In the metal-rough mode the factor gives the roughness, not the
        // shininess assimp derives; the glTF import below has the packed image.
        {"MetalRoughFactors",
         {metalRough, scalar(AI_MATKEY_METALLIC_FACTOR, 1), scalar(AI_MATKEY_ROUGHNESS_FACTOR, 0.3f),
          scalar(AI_MATKEY_SHININESS, 98)},
         {{names::roughness, 0.3f}, {names::metalMap, absent}, {names::model, absent}}},
        {"GlossinessIsWarnedAbout", {scalar(AI_MATKEY_GLOSSINESS_FACTOR, 1)}, {}},
    };
    for (const MaterialRow& row : rows) {
        // Tags every failure inside this iteration with the row's label, since all rows share one
        // test.
        SCOPED_TRACE(row.label);
        aiMaterial* material = namedMaterial(row.label);
        for (const Build& set : row.build)
            set(*material);
        // Replaces the scene and import state of the previous row, so each row converts its
        // material in isolation.
        begin(makeScene({}, {material}));
        const base::ref<scene::IMaterial> converted = convertMaterial();
        ASSERT_TRUE(converted);
        // Every row, including the empty NoEmissionIsModel1, must come out as a principal
        // material.
        EXPECT_EQ(converted->className(), names::principalMaterial);
        expectAttributes(*converted, row.material);
        for (const auto& [map, expected] : row.maps) {
            // Follows the attribute to the texture object it refers to; a missing object fails
            // that row with the attribute's name.
            const PluginRef texture = plugin(*converted, map);
            ASSERT_TRUE(texture) << map.view();
            expectAttributes(*texture, expected);
        }
    }
    // The log entry carries the import prefix and the material name. Exactly one match means the
    // glossiness warning is raised once, for that row only.
    EXPECT_EQ(captured.count("assimp import GlossinessIsWarnedAbout| Specular-glossiness material "
                             "attributes are not currently supported. Will use "
                             "metallic-roughness if present."),
              1u);
}

// Material 0 is the only one named exactly "DefaultMaterial". The lower-case spelling is kept, so
// the skip is case-sensitive.
TEST_F(MaterialTest, DefaultMaterialIsSkippedAndNamesAreUnique) {
    begin(makeScene({}, {namedMaterial("DefaultMaterial"), namedMaterial("defaultmaterial"),
                         namedMaterial(nullptr), namedMaterial(""), namedMaterial("Material")}));
    // A skipped material converts to an empty reference rather than to an object.
    EXPECT_FALSE(convertMaterial(0));
    std::vector<std::string> named;
    for (unsigned i = 1; i < 5; ++i) {
        const base::ref<scene::IMaterial> m = convertMaterial(i);
        ASSERT_TRUE(m);
        // The name is copied into a std::string so that the list can be compared after the loop.
        named.push_back(m->name().c_str());
    }
    // A null name and an empty name both become "Material". Clashes then take numeric suffixes
    // counting up from 1, so the real "Material", converted last, ends up as "Material2".
    EXPECT_EQ(named,
              (std::vector<std::string>{"defaultmaterial", "Material", "Material1", "Material2"}));
}

// The driver fills the material list before the nodes, and a mesh takes its
// material and its displacement map from there.
TEST_F(MaterialTest, MeshesTakeTheirMaterialAndDisplacementMap) {
    aiMaterial* displaced = namedMaterial("displaced");
    setTexture(*displaced, aiTextureType_DISPLACEMENT, "height.png");
    aiMaterial* broken = namedMaterial("broken");
    // A path in assimp's embedded-texture form. The expectations below show that it cannot be
    // read.
    setTexture(*broken, aiTextureType_DISPLACEMENT, "*5");
    // Its displacement map is valid, but the material itself is skipped by name, so mesh 2 gets
    // nothing from it.
    aiMaterial* skipped = namedMaterial("DefaultMaterial");
    setTexture(*skipped, aiTextureType_DISPLACEMENT, "height.png");

    aiScene* scene = makeScene({makeLine("a", 3), makeLine("b", 3), makeLine("c", 3)},
                               {displaced, broken, skipped});
    // Mesh i uses material i: one good, one with an unreadable map, one skipped.
    for (unsigned i = 0; i < 3; ++i)
        scene->mMeshes[i]->mMaterialIndex = i;
    begin(scene);
    // Filled before any mesh is converted, the same order the driver uses. Meshes read their
    // material from this list, and slot 2 holds an empty reference.
    auto& materials = state->materials;
    for (unsigned i = 0; i < 3; ++i)
        materials[i] = convertMaterial(i);

    std::vector<base::IPlugin*> meshes;
    // meshOf reaches through a skin to its base mesh, so the checks below work for either kind of
    // answer.
    for (unsigned i = 0; i < 3; ++i)
        meshes.push_back(meshOf(convert(i)));
    const PluginRef map = plugin(*meshes[0], names::displaceMap);
    ASSERT_TRUE(map);
    EXPECT_EQ(text(*map, names::file), "height.png");
    // A readable map sets both the map object and the displace flag on the mesh.
    EXPECT_TRUE(value<bool>(*meshes[0], names::displace));
    // The displacement image cannot be read: the mesh keeps its material only.
    EXPECT_TRUE(holds(*item(*meshes[1], names::primitives, 0), names::materials));
    // An unreadable map sets neither of the two, while the material assignment survives.
    EXPECT_FALSE(holds(*meshes[1], names::displace));
    EXPECT_FALSE(holds(*meshes[1], names::displaceMap));
    // No material converted: neither materials nor displacement.
    EXPECT_FALSE(holds(*item(*meshes[2], names::primitives, 0), names::materials));
    EXPECT_FALSE(holds(*meshes[2], names::displace));
}

// ---- A whole import ----

// Every map of a metal-rough material, with the keys assimp's glTF reader
// really writes: one triangle, 3 positions then 3 UVs, in tri.bin.
constexpr const char* gltfWithEveryMap = R"({
  "asset": {"version": "2.0"},
  "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 0}]}],
  "buffers": [{"uri": "tri.bin", "byteLength": 60}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                  {"buffer": 0, "byteOffset": 36, "byteLength": 24}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [1, 1, 0]},
                {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}],
  "samplers": [{"wrapS": 33071, "wrapT": 33648}],
  "images": [{"uri": "base.png"}, {"uri": "mr.png"}, {"uri": "normal.png"},
             {"uri": "occlusion.png"}, {"uri": "emissive.png"}],
  "textures": [{"source": 0, "sampler": 0}, {"source": 1}, {"source": 2}, {"source": 3},
               {"source": 4}],
  "materials": [
    {"name": "Full",
     "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "baseColorFactor": [0, 0, 0, 1],
                              "metallicRoughnessTexture": {"index": 1},
                              "metallicFactor": 0.25, "roughnessFactor": 0.6},
     "normalTexture": {"index": 2}, "occlusionTexture": {"index": 3},
     "emissiveTexture": {"index": 4}, "emissiveFactor": [1, 1, 1], "alphaMode": "BLEND"}]
})";

TEST(MaterialImport, GltfMetalRoughWithEveryMap) {
    // A per-process, per-test folder, so the relative buffer and image names below resolve inside
    // it.
    const TestFolder folder{"as_material_"};
    // Named after the folder, so file paths below it are written relative.
    base::ref<base::PluginFactory> factory = loadedFactory((folder.path.string() + "/").c_str());
    // Fifteen floats, 60 bytes: nine position components (36 bytes), then six UV components (24
    // bytes). This matches the buffer and its two views in the glTF text.
    const float triangle[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    // Written as raw bytes, without conversion, in the platform's float layout.
    folder.write("tri.bin", std::string_view(reinterpret_cast<const char*>(triangle), 60));
    // importFile must succeed before any object is looked up; the assertion stops the test if it
    // does not.
    ASSERT_TRUE(importFile(*factory, folder.write("every.gltf", gltfWithEveryMap)));

    // assimp adds an unnamed material for glTF, which comes in as "Material".
    EXPECT_EQ(objectsOf(*factory, names::principalMaterial).size(), 2u);
    // Besides "Full", the only other principal material is the unnamed one that assimp adds.
    EXPECT_TRUE(named(*factory, names::principalMaterial, "Material"));
    const PluginRef full = named(*factory, names::principalMaterial, "Full");
    ASSERT_TRUE(full);
    using U8 = std::uint8_t;
    // A black base colour under a texture comes in white.
    expectAttributes(*full, {{names::roughness, 0.6f},
                             {names::color, base::vec3f{1, 1, 1}},
                             {names::visibilityFromColorMap, true},
                             {names::colorMap, "base.png"},
                             {names::bumpMap, "normal.png"},
                             {names::emissionMap, "emissive.png"},
                             {names::ambientMap, "occlusion.png"},
                             {names::ambientType, U8(1)},
                             {names::model, Absent()}});
    // The sampler's two wrap values differ, and they come through as distinct modes on U and V.
    // Only the base-colour texture has a sampler.
    expectAttributes(*plugin(*full, names::colorMap),
                     {{names::wrapModeU, U8(2)}, {names::wrapModeV, U8(1)}});
    // For glTF occlusion the channel setting is 3, unlike the 1 of a classic lightmap in the row
    // test.
    expectAttributes(*plugin(*full, names::ambientMap), {{names::colorChannels, U8(3)}});

    // The packed image serves two maps, reading blue and green in linear
    // space, the metal one scaled by the metallic factor.
    const PluginRef metal = plugin(*full, names::metalMap);
    // Both maps come from the single metallic-roughness texture of the material.
    const PluginRef rough = plugin(*full, names::roughnessMap);
    ASSERT_TRUE(metal && rough);
    // The packed image must yield two separate texture objects, since each carries its own channel
    // and gain settings.
    EXPECT_NE(metal.get(), rough.get());
    // The metallic factor 0.25 becomes the gain of the metal map.
    expectAttributes(*metal, {{names::file, "mr.png"},
                              {names::colorChannels, U8(5)},
                              {names::colorSpace, U8(1)},
                              {names::colorGain, base::vec3f{0.25f, 0.25f, 0.25f}}});
    // The rough map has no gain. The roughness factor 0.6 is set as the material's roughness
    // instead.
    expectAttributes(*rough, {{names::file, "mr.png"},
                              {names::colorChannels, U8(4)},
                              {names::colorSpace, U8(1)},
                              {names::colorGain, Absent()}});
}

} // namespace
