// Materials, textures, images and samplers.
//
// Every material kind lands on pbrMetallicRoughness by one rule: its colour
// (a classic material's diffuse) is the base colour, its roughness (a
// classic material's shininess was turned into roughness on import) the
// roughness, the gain of its metal map the metallic factor. The maps go to
// the slots of the table below; separate metal and roughness images are
// packed into the one image glTF reads them from (roughness green, metal
// blue). A texture whose image cannot be read or decoded is left out with a
// warning, so no URI ever dangles.
#include "gltf_export.h"

#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>
#include <scene_assimp/scene/scene_texture_image.h>

#include <algorithm>
#include <cmath>

namespace gltf {

namespace {

namespace names = scene::names;
using PluginRef = base::ref<base::IPlugin>;

// The scene's wrap modes: wrap, mirror, clamp, decal (clamped, outside transparent).
constexpr std::uint32_t wrapModes[] = {10497, 33648, 33071, 33071};
// Sampler filters written into every sampler: linear magnification, trilinear minification.
constexpr std::uint32_t filterLinear = 9729;
constexpr std::uint32_t filterLinearMipmapLinear = 9987;
// "colorChannels" values that pick one channel of an image: red, green, blue.
constexpr std::uint8_t channelRed = 3, channelBlue = 5;
// The "ambientType" value under which a material's ambient map becomes the occlusion texture.
constexpr std::uint8_t ambientIsOcclusion = 1;

const base::IPlugin* pluginOf(const base::IPlugin& object, base::name_id name) {
    // Presence is checked before the typed lookup, so a material without the slot answers null at
    // once.
    if (!object.findInherited(name))
        return nullptr;
    const PluginRef* value = object.findAttribute<PluginRef>(name);
    return value ? value->get() : nullptr;
}

float finiteOr(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

// NaN and infinities become 0 and the result is clamped to [0, 1].
float unit(float value) {
    return std::clamp(finiteOr(value, 0.0f), 0.0f, 1.0f);
}

// The texture coordinate set a texture reads: N of its "uvsetN".
std::uint32_t texCoordOf(const base::IPlugin& texture) {
    const base::string* set = texture.findAttribute<base::string>(names::uvSet);
    // Only "uvset" followed by at most two characters is read; anything else means set 0.
    if (!set || !set->starts_with("uvset") || set->size() > 7)
        return 0;
    std::uint32_t n = 0;
    // "uvset12" gives 12, "uvset" alone gives 0 since the loop does not run, and "uvset1x" gives
    // 0.
    for (std::size_t i = 5; i < set->size(); ++i) {
        if ((*set)[i] < '0' || (*set)[i] > '9')
            return 0;
        n = n * 10 + std::uint32_t((*set)[i] - '0');
    }
    return n;
}

std::int32_t samplerIndex(Export& ex, const base::IPlugin& texture) {
    auto mode = [&](base::name_id name) {
        const std::uint8_t m = scene::get(texture, name, std::uint8_t(0));
        // A mode value beyond the table falls back to its first entry.
        return wrapModes[m < std::size(wrapModes) ? m : 0];
    };
    const std::pair<std::uint32_t, std::uint32_t> key{mode(names::wrapModeU),
                                                      mode(names::wrapModeV)};
    // One sampler per pair of wrap modes: try_emplace inserts a placeholder, and only a fresh
    // entry builds the JSON and stores its real index.
    auto [slot, fresh] = ex.samplers.try_emplace(key, none);
    if (fresh) {
        Document& doc = ex.doc;
        Json sampler(rapidjson::kObjectType);
        sampler.AddMember("magFilter", filterLinear, doc.allocator());
        sampler.AddMember("minFilter", filterLinearMipmapLinear, doc.allocator());
        sampler.AddMember("wrapS", key.first, doc.allocator());
        sampler.AddMember("wrapT", key.second, doc.allocator());
        slot->second = std::int32_t(doc.add("samplers", std::move(sampler)));
    }
    return slot->second;
}

// Adds 'image' under 'key' (once): embedded in the buffer for a .glb, a side
// file named after the output for a .gltf.
std::int32_t addImage(Export& ex, const base::string& key, const ImageBytes& image) {
    Document& doc = ex.doc;
    Json json(rapidjson::kObjectType);
    if (doc.options().container == Container::binary) {
        json.AddMember("bufferView", doc.bufferView(image.bytes, noTarget), doc.allocator());
        json.AddMember("mimeType", rapidjson::StringRef(image.mime), doc.allocator());
    } else {
        // Side files are numbered by the images already in the document, so with a side name "out"
        // the first becomes "out_0.png".
        const base::string file =
            base::format("{}_{}.{}", doc.options().sideName, doc.size("images"), image.extension);
        json.AddMember("uri", doc.string(file), doc.allocator());
        doc.addSideFile({file, image.bytes});
    }
    const auto index = std::int32_t(doc.add("images", std::move(json)));
    // Recorded under 'key' so imageIndex and packedImage reuse the image instead of adding it
    // again.
    ex.images[key] = index;
    ++doc.counts().images;
    return index;
}

// The image of a texture object: found, decoded if glTF cannot hold it, and
// added once per source.
std::int32_t imageIndex(Export& ex, const base::IPlugin& texture) {
    const scene::TextureImage source = scene::textureImage(texture, ex.doc.options().textureFolders,
                                                           ex.doc.options().maxImageBytes);
    const base::string shown = texture.name(true);
    if (source.kind == scene::TextureImage::missing) {
        ex.doc.warn("glTF export |{}| The image '{}' cannot be read; the texture is left out.",
                    shown, source.path);
        return none;
    }
    // Images held in memory are keyed by their address, files by their path, so textures sharing a
    // source share one glTF image.
    const base::string key = source.held
                                 ? base::format("held:{}", static_cast<const void*>(source.held))
                                 : "file:" + source.path;
    if (const auto found = ex.images.find(key); found != ex.images.end())
        return found->second;
    ImageBytes image;
    const bool decoded = source.kind == scene::TextureImage::texels
                             ? texelImage(source.data(), source.width, source.height, image)
                             : encodedImage(source.data(), image);
    if (!decoded) {
        ex.doc.warn("glTF export |{}| The image '{}' cannot be decoded; the texture is left out.",
                    shown, source.path);
        // A failed decode is remembered as none, so later textures on the same source are skipped
        // without decoding again.
        ex.images[key] = none;
        return none;
    }
    return addImage(ex, key, image);
}

std::int32_t textureIndex(Export& ex, const base::IPlugin& texture) {
    const auto found = ex.textures.find(&texture);
    if (found != ex.textures.end())
        return found->second;
    std::int32_t index = none;
    // With no image the texture is still recorded, as none, so callers leave it out and it is
    // never attempted again.
    if (const std::int32_t image = imageIndex(ex, texture); image != none) {
        Document& doc = ex.doc;
        Json json(rapidjson::kObjectType);
        json.AddMember("sampler", samplerIndex(ex, texture), doc.allocator());
        json.AddMember("source", image, doc.allocator());
        if (const base::string* name = texture.findAttribute<base::string>(names::name))
            json.AddMember("name", doc.name(*name), doc.allocator());
        index = std::int32_t(doc.add("textures", std::move(json)));
        ++doc.counts().textures;
    }
    ex.textures[&texture] = index;
    return index;
}

// A textureInfo for 'index' with the texture object's coordinate set and
// placement (KHR_texture_transform, its V offset mirrored like the
// coordinates themselves).
Json textureInfo(Export& ex, std::int32_t index, const base::IPlugin& texture) {
    Document& doc = ex.doc;
    Json info(rapidjson::kObjectType);
    info.AddMember("index", index, doc.allocator());
    const std::uint32_t texCoord = texCoordOf(texture);
    // Raises the count of coordinate sets the material being written needs: a texture reading set
    // 2 demands 3.
    ex.texCoordsOfMaterial = std::max(ex.texCoordsOfMaterial, texCoord + 1);
    if (texCoord)
        info.AddMember("texCoord", texCoord, doc.allocator());
    const base::vec3f t = scene::get(texture, names::translate, base::vec3f{0, 0, 0});
    const base::vec3f s = scene::get(texture, names::scale, base::vec3f{1, 1, 1});
    const base::vec3f r = scene::get(texture, names::rotate, base::vec3f{0, 0, 0});
    const bool placed = t.x != 0 || t.y != 0 || s.x != 1 || s.y != 1 || r.x != 0;
    // Nothing is written unless some placement differs from the default, and any NaN or infinity
    // among the values drops the transform entirely.
    if (placed && std::isfinite(t.x + t.y + s.x + s.y + r.x)) {
        Json transform(rapidjson::kObjectType);
        // The V offset is mirrored like the coordinates: scale 0.5 with no translation gives an
        // offset of 1 - 0.5 - 0 = 0.5.
        transform.AddMember("offset", doc.numbers(t.x, 1.0f - s.y - t.y), doc.allocator());
        transform.AddMember("scale", doc.numbers(s.x, s.y), doc.allocator());
        if (r.x != 0)
            transform.AddMember("rotation", r.x, doc.allocator());
        Json extensions(rapidjson::kObjectType);
        extensions.AddMember("KHR_texture_transform", transform, doc.allocator());
        info.AddMember("extensions", extensions, doc.allocator());
        doc.useExtension("KHR_texture_transform");
    }
    return info;
}

// Adds the map 'slot' of 'material' as 'key' to 'target' when its image goes out.
void addMap(Export& ex, const base::IPlugin& material, base::name_id slot, Json& target,
            const char* key) {
    const base::IPlugin* texture = pluginOf(material, slot);
    // Nothing is added when the slot is empty or its texture was left out, so 'target' never
    // references a texture that does not exist.
    if (!texture)
        return;
    const std::int32_t index = textureIndex(ex, *texture);
    if (index == none)
        return;
    target.AddMember(rapidjson::StringRef(key), textureInfo(ex, index, *texture),
                     ex.doc.allocator());
}

int planeChannel(const base::IPlugin& texture) {
    const std::uint8_t c = scene::get(texture, names::colorChannels, std::uint8_t(1));
    // "colorChannels" values 3 to 5 map to planes 0 to 2; any other value, including the default
    // 1, means the mean of red, green and blue.
    return c >= channelRed && c <= channelBlue ? c - channelRed : 4;
}

// The image of the packed metal and roughness map (roughness in green, metal
// in blue), made once per pair of maps; none when neither can be decoded.
std::int32_t packedImage(Export& ex, const base::IPlugin* rough, const base::IPlugin* metal,
                         const scene::TextureImage& roughImage,
                         const scene::TextureImage& metalImage) {
    Plane planes[2];
    const Plane* channels[3] = {nullptr, nullptr, nullptr};
    // Channels without a map take fill: red 255, roughness 255 (fully rough), metal 0.
    const std::uint8_t fill[3] = {255, 255, 0};
    const base::IPlugin* maps[2] = {rough, metal};
    const scene::TextureImage* images[2] = {&roughImage, &metalImage};
    for (int k = 0; k < 2; ++k) {
        if (!maps[k])
            continue;
        // Only encoded image files are decoded into planes; texels and missing images are warned
        // about and their channel keeps its fill.
        if (images[k]->kind != scene::TextureImage::encoded ||
            !decodePlane(images[k]->data(), planeChannel(*maps[k]), planes[k])) {
            ex.doc.warn("glTF export |{}| The image '{}' cannot be read or decoded; it is left "
                        "out of the packed metal and roughness image.",
                        maps[k]->name(true), images[k]->path);
            continue;
        }
        // Only the roughness map honours "colorInvert", by flipping each value: 200 becomes 55.
        if (k == 0 && scene::get(*maps[k], names::colorInvert, false))
            for (std::uint8_t& v : planes[k].values)
                v = std::uint8_t(255 - v);
        // planes[0] (roughness) lands in green and planes[1] (metal) in blue, matching glTF's
        // metallicRoughnessTexture layout.
        channels[k + 1] = &planes[k];
    }
    if (!channels[1] && !channels[2])
        return none;
    // The key is the pair of texture objects, so materials sharing both maps share one packed
    // image.
    const base::string key = base::format("packed:{}:{}", static_cast<const void*>(rough),
                                          static_cast<const void*>(metal));
    std::int32_t image = none;
    if (const auto found = ex.images.find(key); found != ex.images.end()) {
        image = found->second;
    } else {
        ImageBytes packed;
        if (packPlanes(channels, fill, packed))
            image = addImage(ex, key, packed);
    }
    return image;
}

// The metal and roughness maps as glTF's one metallicRoughnessTexture: used
// as it is when both read the blue and green of one image, packed otherwise.
void addMetalRoughnessMaps(Export& ex, const base::IPlugin& material, Json& pbr) {
    const base::IPlugin* metal = pluginOf(material, names::metalMap);
    const base::IPlugin* rough = pluginOf(material, names::roughnessMap);
    if (!metal && !rough)
        return;
    const base::vector<base::string>& where = ex.doc.options().textureFolders;
    const std::uint64_t limit = ex.doc.options().maxImageBytes;
    const scene::TextureImage metalImage =
        metal ? scene::textureImage(*metal, where, limit) : scene::TextureImage{};
    const scene::TextureImage roughImage =
        rough ? scene::textureImage(*rough, where, limit) : scene::TextureImage{};
    // The maps can be used directly only when both are encoded files with identical bytes, metal
    // reads blue (2) and roughness reads green (1).
    const bool shared =
        metal && rough && metalImage.kind == scene::TextureImage::encoded &&
        roughImage.kind == scene::TextureImage::encoded && planeChannel(*metal) == 2 &&
        planeChannel(*rough) == 1 && metalImage.data().size() == roughImage.data().size() &&
        std::equal(metalImage.data().begin(), metalImage.data().end(), roughImage.data().begin());
    if (shared) {
        // The metal texture stands for both maps, through the same path as any other single map.
        addMap(ex, material, names::metalMap, pbr, "metallicRoughnessTexture");
        return;
    }
    const std::int32_t image = packedImage(ex, rough, metal, roughImage, metalImage);
    if (image == none)
        return;
    // The packed texture takes its sampler and placement from the metal map when there is one,
    // else from the roughness map.
    const base::IPlugin& placed = metal ? *metal : *rough;
    Document& doc = ex.doc;
    Json json(rapidjson::kObjectType);
    json.AddMember("sampler", samplerIndex(ex, placed), doc.allocator());
    json.AddMember("source", image, doc.allocator());
    const auto texture = std::int32_t(doc.add("textures", std::move(json)));
    ++doc.counts().textures;
    pbr.AddMember("metallicRoughnessTexture", textureInfo(ex, texture, placed), doc.allocator());
}

// The metallic-roughness block: base colour with the transparency's mean as
// alpha, metal and roughness factors and their maps.
Json pbrOf(Export& ex, const base::IPlugin& material, float& alpha) {
    auto& a = ex.doc.allocator();
    const base::name_id type = material.className();
    const bool principal = type == names::principalMaterial;
    Json pbr(rapidjson::kObjectType);
    // Mid grey unless a hair material's tint or a principal or toon material's colour is found;
    // other kinds keep it.
    base::vec3f color{0.8f, 0.8f, 0.8f};
    if (type == names::hairMaterial)
        color = scene::get(material, names::colorTint, color);
    else if (principal || type == names::toonMaterial)
        color = scene::get(material, names::color, color);
    const base::vec3f clear = principal
                                  ? scene::get(material, names::transparency, base::vec3f{0, 0, 0})
                                  : base::vec3f{0, 0, 0};
    // Alpha is one minus the mean transparency, clamped: a transparency of (0.5, 0.5, 0.5) gives
    // alpha 0.5.
    alpha = unit(1.0f - (clear.x + clear.y + clear.z) / 3.0f);
    pbr.AddMember("baseColorFactor",
                  ex.doc.numbers(unit(color.x), unit(color.y), unit(color.z), alpha), a);
    addMap(ex, material, names::colorMap, pbr, "baseColorTexture");

    // Only principal materials take a metallic factor, from the red component of their metal map's
    // gain; without a map it is 0.
    const base::IPlugin* metal = principal ? pluginOf(material, names::metalMap) : nullptr;
    const float metallic =
        metal ? unit(scene::get(*metal, names::colorGain, base::vec3f{1, 1, 1}).x) : 0.0f;
    pbr.AddMember("metallicFactor", metallic, a);
    // Roughness defaults to 0.2 when the material has none.
    pbr.AddMember("roughnessFactor", unit(scene::get(material, names::roughness, 0.2f)), a);
    if (principal)
        addMetalRoughnessMaps(ex, material, pbr);
    return pbr;
}

// The emissive map and factor; a colour brighter than 1 is scaled into range
// and its strength goes to the emissive-strength extension.
void addEmission(Export& ex, const base::IPlugin& material, bool principal, Json& json) {
    Document& doc = ex.doc;
    auto& a = doc.allocator();
    addMap(ex, material, names::emissionMap, json, "emissiveTexture");
    const base::vec3f emission = principal
                                     ? scene::get(material, names::emission, base::vec3f{0, 0, 0})
                                     : base::vec3f{0, 0, 0};
    // The amount multiplies the colour; a non-finite amount counts as 1, and non-finite or
    // negative products count as 0.
    const float amount = finiteOr(scene::get(material, names::emissionAmount, 1.0f), 1.0f);
    const float e[3] = {std::max(finiteOr(emission.x * amount, 0.0f), 0.0f),
                        std::max(finiteOr(emission.y * amount, 0.0f), 0.0f),
                        std::max(finiteOr(emission.z * amount, 0.0f), 0.0f)};
    const float strength = std::max({e[0], e[1], e[2]});
    if (strength > 0) {
        // Only colours brighter than 1 are scaled down: emission (2, 1, 0) becomes factor (1, 0.5,
        // 0) with an emissiveStrength of 2.
        const float scale = strength > 1 ? strength : 1.0f;
        json.AddMember("emissiveFactor", doc.numbers(e[0] / scale, e[1] / scale, e[2] / scale), a);
        if (strength > 1) {
            Json ext(rapidjson::kObjectType);
            ext.AddMember("emissiveStrength", strength, a);
            Json extensions(rapidjson::kObjectType);
            extensions.AddMember("KHR_materials_emissive_strength", ext, a);
            json.AddMember("extensions", extensions, a);
            doc.useExtension("KHR_materials_emissive_strength");
        }
    } else if (json.HasMember("emissiveTexture")) {
        // glTF's default emissive factor is zero, which would hide the texture, so a texture with
        // no emission colour gets a factor of 1.
        json.AddMember("emissiveFactor", doc.numbers(1.0f, 1.0f, 1.0f), a);
    }
}

} // namespace

std::int32_t materialIndex(Export& ex, const base::IPlugin& material) {
    // Each scene material is written once; later calls answer its cached index.
    const auto found = ex.materials.find(&material);
    if (found != ex.materials.end())
        return found->second;
    Document& doc = ex.doc;
    auto& a = doc.allocator();
    // Reset before any map is added, since each textureInfo call raises this count while the
    // material is written.
    ex.texCoordsOfMaterial = 0;
    const base::name_id type = material.className();
    const bool principal = type == names::principalMaterial;

    Json json(rapidjson::kObjectType);
    if (const base::string* name = material.findAttribute<base::string>(names::name))
        json.AddMember("name", doc.name(*name), a);
    float alpha = 1;
    json.AddMember("pbrMetallicRoughness", pbrOf(ex, material, alpha), a);
    addMap(ex, material, names::bumpMap, json, "normalTexture");
    // The ambient map becomes occlusion only on principal materials whose ambient type says so.
    if (principal &&
        scene::get(material, names::ambientType, std::uint8_t(0)) == ambientIsOcclusion)
        addMap(ex, material, names::ambientMap, json, "occlusionTexture");
    if (principal || type == names::toonMaterial)
        addEmission(ex, material, principal, json);
    // Alpha blending is chosen when the transparency lowers alpha or visibility comes from the
    // colour map's alpha.
    const bool fromColorMap =
        principal && scene::get(material, names::visibilityFromColorMap, false);
    if (alpha < 1 || fromColorMap)
        json.AddMember("alphaMode", "BLEND", a);

    const auto index = std::int32_t(doc.add("materials", std::move(json)));
    ++doc.counts().materials;
    ex.materials[&material] = index;
    // Stored by the material's glTF index so meshes can check they have enough texture coordinate
    // sets for it.
    ex.texCoordSets[index] = ex.texCoordsOfMaterial;
    return index;
}

} // namespace gltf
