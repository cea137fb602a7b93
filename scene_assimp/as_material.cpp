// Material conversion: one assimp material becomes a "principalMaterial".
//
// Classic (Phong-style) materials and glTF metal-rough materials both land on
// the principal material: textures go to their slots by the table below,
// colours and scalars are converted so that a texture is never multiplied by
// a black colour and the result stays within the material's ranges.
#include "as_convert.h"

#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cctype>
#include <cmath>
#include <string_view>

namespace as {

namespace names = scene::names;

namespace {

// What a texture slot means for the rest of the material.
enum class Role : std::uint8_t {
    color,
    specular,
    ambient,
    emission,
    bump,
    shininess,
    opacity,
    lightmap,
    reflection,
    metal,
    roughness,
    count
};

struct Slot {
    aiTextureType type;
    const base::name_id* attribute;
    Role role;
    // Newer texture types fill the attribute only when the classic rows left
    // it empty: they never replace a texture found there.
    bool onlyWhenEmpty;
};

// In order: a later row naming the same attribute replaces the earlier texture
// (normals over height, lightmap over ambient, reflection over specular).
const Slot slots[] = {
    {aiTextureType_DIFFUSE, &names::colorMap, Role::color, false},
    {aiTextureType_SPECULAR, &names::reflectionAmountMap, Role::specular, false},
    {aiTextureType_AMBIENT, &names::ambientMap, Role::ambient, false},
    {aiTextureType_EMISSIVE, &names::emissionMap, Role::emission, false},
    {aiTextureType_HEIGHT, &names::bumpMap, Role::bump, false},
    {aiTextureType_NORMALS, &names::bumpMap, Role::bump, false},
    {aiTextureType_SHININESS, &names::roughnessMap, Role::shininess, false},
    {aiTextureType_OPACITY, &names::visibilityMap, Role::opacity, false},
    {aiTextureType_LIGHTMAP, &names::ambientMap, Role::lightmap, false},
    {aiTextureType_REFLECTION, &names::reflectionAmountMap, Role::reflection, false},
    {aiTextureType_BASE_COLOR, &names::colorMap, Role::color, true},
    {aiTextureType_NORMAL_CAMERA, &names::bumpMap, Role::bump, true},
    {aiTextureType_EMISSION_COLOR, &names::emissionMap, Role::emission, true},
    {aiTextureType_METALNESS, &names::metalMap, Role::metal, true},
    {aiTextureType_DIFFUSE_ROUGHNESS, &names::roughnessMap, Role::roughness, true},
    {aiTextureType_AMBIENT_OCCLUSION, &names::ambientMap, Role::ambient, true},
};

// glTF's packed image: metalness in blue, roughness in green, occlusion in red.
constexpr std::uint8_t channelRed = 3;
constexpr std::uint8_t channelGreen = 4;
constexpr std::uint8_t channelBlue = 5;
constexpr std::uint8_t colorSpaceLinear = 1;
constexpr std::uint8_t ambientFromOcclusion = 1;
constexpr std::uint8_t ambientFromLightmap = 2;
constexpr std::uint8_t modelWithoutEmission = 1;
// assimp's shading model number for physically based materials.
constexpr int shadingPbr = 11;

constexpr std::string_view defaultMaterialName = AI_DEFAULT_MATERIAL_NAME;

// The readers take assimp's key triples (AI_MATKEY_...) as they are spelled.
std::optional<float> readFloat(const aiMaterial& material, const char* key, unsigned type,
                               unsigned index) {
    float value = 0;
    if (aiGetMaterialFloatArray(&material, key, type, index, &value, nullptr) != aiReturn_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<aiColor4D> readColor(const aiMaterial& material, const char* key, unsigned type,
                                   unsigned index) {
    aiColor4D color;
    if (aiGetMaterialColor(&material, key, type, index, &color) != aiReturn_SUCCESS)
        return std::nullopt;
    return color;
}

bool hasProperty(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    const aiMaterialProperty* property = nullptr;
    return aiGetMaterialProperty(&material, key, type, index, &property) == aiReturn_SUCCESS;
}

bool isBlack(const aiColor4D& c) {
    constexpr double limit = 0.00001;
    return double(c.r) < limit && double(c.g) < limit && double(c.b) < limit;
}

base::vec3f rgb(const aiColor4D& c) {
    return {c.r, c.g, c.b};
}

// The mean the material keeps of a colour (the single-precision 0.33333).
float meanOf(const aiColor4D& c) {
    return (c.r + c.g + c.b) * 0.33333f;
}

bool isMaskOrBlend(std::string_view mode) {
    auto equalsLower = [mode](std::string_view word) {
        if (mode.size() != word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(mode[i])) != word[i])
                return false;
        return true;
    };
    return equalsLower("mask") || equalsLower("blend");
}

// Sets a texture's channel selection and, for packed data images, its colour
// space.
void selectChannel(base::IPlugin& texture, std::uint8_t channel, bool linear) {
    texture.setAttribute<std::uint8_t>(names::colorChannels, channel);
    if (linear)
        texture.setAttribute<std::uint8_t>(names::colorSpace, colorSpaceLinear);
}

// One material's conversion: what it learns on the way decides the values
// written after the textures.
class MaterialConversion {
public:
    MaterialConversion(ImportState& state, const aiMaterial& material, base::IPlugin& out)
        : m_state(state), m_material(material), m_out(out),
          m_metallic(readFloat(material, AI_MATKEY_METALLIC_FACTOR)) {
        int shading = 0;
        m_gltf = m_metallic &&
                 aiGetMaterialIntegerArray(&material, AI_MATKEY_SHADING_MODEL, &shading, nullptr) ==
                     aiReturn_SUCCESS &&
                 shading == shadingPbr;
    }

    void run() {
        if (m_gltf)
            packedMaps();
        slotTextures();
        colors();
        if (!m_gltf)
            shininess();
        transparency();
        reflectivity();
        if (!m_gltf && !m_emissionPresent)
            m_out.setAttribute<std::uint8_t>(names::model, modelWithoutEmission);
    }

private:
    bool has(Role role) const { return m_found[std::size_t(role)]; }
    base::ref<base::IPlugin> texture(aiTextureType type, unsigned index) {
        return importTexture(m_state, &m_material, unsigned(type), index);
    }
    void applyRole(Role role, base::IPlugin& map);
    void packedMaps();
    void slotTextures();
    void colorMapAlpha(aiTextureType type);
    void colors();
    void shininess();
    void transparency();
    void reflectivity();

    ImportState& m_state;
    const aiMaterial& m_material;
    base::IPlugin& m_out;
    const std::optional<float> m_metallic;
    bool m_gltf = false;
    bool m_diffuseUsesAlpha = false;
    bool m_emissionPresent = false;
    bool m_found[std::size_t(Role::count)] = {};
};

void MaterialConversion::applyRole(Role role, base::IPlugin& map) {
    switch (role) {
    case Role::metal:
        selectChannel(map, channelBlue, true);
        if (m_metallic)
            map.setAttribute(names::colorGain, base::vec3f{*m_metallic, *m_metallic, *m_metallic});
        break;
    case Role::roughness:
        selectChannel(map, channelGreen, true);
        break;
    case Role::shininess:
        // A glossiness image read as roughness.
        map.setAttribute(names::colorInvert, true);
        break;
    case Role::emission:
        m_emissionPresent = true;
        break;
    case Role::lightmap:
        m_out.setAttribute<std::uint8_t>(names::ambientType,
                                         m_gltf ? ambientFromOcclusion : ambientFromLightmap);
        break;
    default:
        break;
    }
    if (m_gltf && (role == Role::ambient || role == Role::lightmap))
        selectChannel(map, channelRed, false);
}

void MaterialConversion::packedMaps() {
    // The packed metallic-roughness image serves both maps, each through
    // its own texture object reading its own channel.
    for (const Role role : {Role::metal, Role::roughness})
        if (base::ref<base::IPlugin> map = texture(aiTextureType_UNKNOWN, 0)) {
            applyRole(role, *map);
            m_out.setAttribute(role == Role::metal ? names::metalMap : names::roughnessMap, map);
        }
    if (const std::optional<float> roughness = readFloat(m_material, AI_MATKEY_ROUGHNESS_FACTOR))
        m_out.setAttribute(names::roughness, *roughness);
}

void MaterialConversion::slotTextures() {
    for (const Slot& slot : slots) {
        if (aiGetMaterialTextureCount(&m_material, slot.type) == 0)
            continue;
        if (slot.onlyWhenEmpty && m_out.findEntry(*slot.attribute))
            continue;
        base::ref<base::IPlugin> map = texture(slot.type, 0);
        if (!map)
            continue;
        applyRole(slot.role, *map);
        m_out.setAttribute(*slot.attribute, map);
        m_found[std::size_t(slot.role)] = true;
        if (slot.role == Role::color)
            colorMapAlpha(slot.type);
    }
    if (m_diffuseUsesAlpha && !m_out.findEntry(names::visibilityMap))
        m_out.setAttribute(names::visibilityFromColorMap, true);
}

// Whether the colour map's alpha is the material's visibility: glTF says so
// by its alpha mode, other readers by the texture's flags.
void MaterialConversion::colorMapAlpha(aiTextureType type) {
    aiString alphaMode;
    if (aiGetMaterialString(&m_material, "$mat.gltf.alphaMode", 0, 0, &alphaMode) ==
            aiReturn_SUCCESS &&
        isMaskOrBlend({alphaMode.data, alphaMode.length}))
        m_out.setAttribute(names::visibilityFromColorMap, true);
    int flags = 0;
    if (aiGetMaterialIntegerArray(&m_material, _AI_MATKEY_TEXFLAGS_BASE, type, 0, &flags,
                                  nullptr) == aiReturn_SUCCESS &&
        (flags & aiTextureFlags_UseAlpha))
        m_diffuseUsesAlpha = true;
}

void MaterialConversion::colors() {
    // A colour that has a texture is not allowed to darken it to black.
    auto colorFor = [](const aiColor4D& c, bool textured) {
        return textured && isBlack(c) ? aiColor4D(1, 1, 1, 1) : c;
    };
    if (const auto diffuse = readColor(m_material, AI_MATKEY_COLOR_DIFFUSE))
        m_out.setAttribute(names::color, rgb(colorFor(*diffuse, has(Role::color))));
    if (const auto specular = readColor(m_material, AI_MATKEY_COLOR_SPECULAR))
        m_out.setAttribute(names::reflectionAmount,
                           meanOf(colorFor(*specular, has(Role::specular))));
    if (auto reflective = readColor(m_material, AI_MATKEY_COLOR_REFLECTIVE)) {
        if (const std::optional<float> factor = readFloat(m_material, AI_MATKEY_REFLECTIVITY))
            *reflective = *reflective * *factor;
        m_out.setAttribute(names::reflectionAmount, meanOf(*reflective));
    }
    if (const auto emissive = readColor(m_material, AI_MATKEY_COLOR_EMISSIVE)) {
        m_out.setAttribute(names::emission, rgb(colorFor(*emissive, has(Role::emission))));
        m_emissionPresent = true;
    }
}

// glTF materials carry their roughness; assimp's shininess derived from it
// would only overwrite it, so this runs for the others only.
void MaterialConversion::shininess() {
    std::optional<float> shininess = readFloat(m_material, AI_MATKEY_SHININESS);
    if (!shininess || !(*shininess > 0.001f))
        return;
    if (const std::optional<float> strength = readFloat(m_material, AI_MATKEY_SHININESS_STRENGTH))
        *shininess *= *strength;
    // A non-finite exponent, or a strength that drives it to -2 or below,
    // gives no roughness rather than 0 or NaN.
    const float roughness = std::sqrt(2.0f / (*shininess + 2.0f));
    if (std::isfinite(*shininess) && std::isfinite(roughness))
        m_out.setAttribute(names::roughness, roughness);
}

// The opacity says how much light passes; the transparent colour only tints
// it (OBJ writes a white one for every material, opaque or not), so it counts
// only where no opacity is given.
void MaterialConversion::transparency() {
    if (has(Role::opacity))
        return;
    if (const std::optional<float> opacity = readFloat(m_material, AI_MATKEY_OPACITY)) {
        const float clear = 1.0f - *opacity;
        m_out.setAttribute(names::transparency, base::vec3f{clear, clear, clear});
    } else if (const auto transparent = readColor(m_material, AI_MATKEY_COLOR_TRANSPARENT)) {
        m_out.setAttribute(names::transparency, rgb(*transparent));
    }
}

void MaterialConversion::reflectivity() {
    const std::optional<float> ior = readFloat(m_material, AI_MATKEY_REFRACTI);
    if (!ior || !std::isfinite(*ior) || !(*ior > 0.000001f) || *ior == 1.0f)
        return;
    const float ratio = (*ior - 1.0f) / (*ior + 1.0f);
    const float fresnel = std::min(std::max(ratio * ratio, 0.02f), 0.17f);
    // 5.882352828979492 is 1 / 0.17 in single precision: the result lies in [0.1176, 1].
    m_out.setAttribute(names::reflectivity, fresnel * 5.882352828979492f);
}

} // namespace

base::ref<scene::IMaterial> importMaterial(ImportState& state, const aiMaterial* source) {
    if (!source)
        return {};
    aiString sourceName;
    const bool named =
        aiGetMaterialString(source, AI_MATKEY_NAME, &sourceName) == aiReturn_SUCCESS &&
        sourceName.length != 0;
    const std::string_view nameText(sourceName.data, named ? sourceName.length : 0);
    if (named && nameText == defaultMaterialName)
        return {};

    base::ref<base::IPlugin> created = state.factory.create(
        names::principalMaterial,
        base::PluginFactory::createNullIfUnknown | base::PluginFactory::createReportUnknown);
    auto* result = dynamic_cast<scene::IMaterial*>(created.get());
    if (!result)
        return {};
    result->setAttribute<base::string>(names::name,
                                       state.factory.uniqueName(named ? nameText : "Material"));

    if (hasProperty(*source, AI_MATKEY_GLOSSINESS_FACTOR))
        base::logFormatted(base::logScene, base::logWarning,
                           "assimp import {}| Specular-glossiness material attributes are not "
                           "currently supported. Will use metallic-roughness if present.",
                           nameText);
    MaterialConversion(state, *source, *result).run();
    return base::ref<scene::IMaterial>(result);
}

} // namespace as
