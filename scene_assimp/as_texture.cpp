// Texture conversion: one texture reference of a material becomes a
// "fileTexture" naming an image file, a "fileTexture" holding a compressed
// image of the model, or an "embeddedTexture" holding raw texels.
//
// The bytes of an embedded image are copied once per import into a "buffer"
// with a "bufferAdapter" over it; every texture made for that image, in any
// material or mesh, reads them through a link to the adapter's output rather
// than holding a copy.
#include "as_texture.h"
#include "as_convert.h"

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>
#include <scene_assimp/base/b_plugin_attribute.h>
#include <scene_assimp/scene/scene_schema.h>

#include <assimp/material.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <cctype>
#include <cstring>
#include <limits>

namespace as {

namespace names = scene::names;

namespace {

constexpr std::uint32_t createNull =
    base::PluginFactory::createNullIfUnknown | base::PluginFactory::createReportUnknown;
// A placeholder object still receives the attributes of an image.
constexpr std::uint32_t createPlaceholder = base::PluginFactory::createReportUnknown;

bool sameLetters(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// Forward slashes, no empty or "." steps, ".." applied; a leading '/' kept.
base::string normalisedPath(std::string_view path) {
    base::vector<std::string_view> steps;
    const bool rooted = !path.empty() && (path.front() == '/' || path.front() == '\\');
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view step = path.substr(at, end - at);
        if (step == "..") {
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else if (!rooted)
                steps.push_back(step);
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = end + 1;
    }
    base::string out(rooted ? "/" : "");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i)
            out += '/';
        out.append(steps[i].data(), steps[i].size());
    }
    return out;
}

// What assimp compares when it looks an embedded texture up by file name.
std::string_view shortFileName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The embedded texture that a plain path names by its file name (as
// aiScene::GetEmbeddedTexture finds it), or null.
std::optional<std::uint32_t> embeddedByFileName(const aiScene& scene, std::string_view path) {
    if (!scene.mTextures)
        return std::nullopt;
    const std::string_view wanted = shortFileName(path);
    for (std::uint32_t i = 0; i < scene.mNumTextures; ++i) {
        const aiTexture* texture = scene.mTextures[i];
        if (texture &&
            shortFileName({texture->mFilename.data, texture->mFilename.length}) == wanted)
            return i;
    }
    return std::nullopt;
}

const aiTexture* embeddedTexture(const aiScene& scene, std::uint32_t index) {
    return scene.mTextures && index < scene.mNumTextures ? scene.mTextures[index] : nullptr;
}

// A "buffer" holding a copy of the bytes and a "bufferAdapter" presenting them.
base::ref<scene::IBufferAdapter> makeAdapter(base::PluginFactory& factory,
                                             const std::uint8_t* bytes, std::uint32_t count) {
    base::ref<base::IPlugin> buffer = factory.create(names::buffer, createNull);
    if (!buffer)
        return {};
    if (auto* data = buffer->vecAttribute<std::uint8_t>(names::data); data && count)
        data->items().assign(bytes, bytes + count);

    base::ref<base::IPlugin> created = factory.create(names::bufferAdapter, createNull);
    auto* adapter = dynamic_cast<scene::IBufferAdapter*>(created.get());
    if (!adapter)
        return {};
    adapter->setAttribute(names::inputBuffer, buffer);
    adapter->vecAttribute<std::uint8_t>(names::outputUint8);
    adapter->update();
    return base::ref<scene::IBufferAdapter>(adapter);
}

// 'texture' reads the adapter's bytes under 'name' through a link to its
// output, never through a copy.
void linkOutput(base::IPlugin& texture, base::name_id name, scene::IBufferAdapter& adapter) {
    base::AttribPath path;
    path.addPlugin(&adapter).addMember(names::outputUint8);
    texture.attribute(name, new base::AttribLink(path));
}

void logOutOfRange(std::string_view name, std::string_view number) {
    base::logFormatted(base::logScene, base::logWarning,
                       "assimp import {}| Unable to read embedded texture number {}, out of range!",
                       name, number);
}

struct TextureReference {
    aiString path;
    aiTextureMapping mapping = aiTextureMapping_UV;
    unsigned uvIndex = 0;
    aiTextureMapMode modes[2] = {aiTextureMapMode(0), aiTextureMapMode(0)};
};

} // namespace

// ---- Rules ------------------------------------------------------------------------

bool isAbsolutePath(std::string_view path) {
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return true;
    return path.starts_with("\\\\") || path.starts_with("file://") || path.starts_with('/');
}

base::string relativeToBase(std::string_view path, std::string_view base) {
    std::string_view local = path;
    if (local.starts_with("file://"))
        local.remove_prefix(7);
    const base::string file = normalisedPath(local);
    base::string folder = normalisedPath(base);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const bool under = isAbsolutePath(base) && file.size() > folder.size() &&
                       std::equal(folder.begin(), folder.end(), file.begin(), sameLetters);
    return under ? file.substr(folder.size()) : base::string(path);
}

std::string_view textureBaseName(std::string_view path) {
    std::string_view file = path;
    if (const std::size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    if (const std::size_t last = file.rfind('.'); last != std::string_view::npos) {
        const std::size_t previous = last ? file.rfind('.', last - 1) : std::string_view::npos;
        file = file.substr(0, previous != std::string_view::npos ? previous : last);
    }
    return file.empty() ? std::string_view("texture") : file;
}

std::optional<std::uint32_t> embeddedNumber(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return std::uint32_t(value);
}

std::optional<std::uint32_t> embeddedByteCount(std::uint32_t width, std::uint32_t height,
                                               bool hasData) {
    if (height == 0)
        return hasData || width == 0 ? std::optional<std::uint32_t>(width) : std::nullopt;
    const std::uint64_t texels = std::uint64_t(width) * height;
    if (!hasData || texels > std::numeric_limits<std::uint32_t>::max() / 4)
        return std::nullopt;
    return std::uint32_t(texels * 4);
}

std::uint8_t textureMapping(int source) {
    constexpr std::uint8_t byMapping[] = {0, 2, 3, 4, 5}; // UV, sphere, cylinder, box, plane
    return source >= 0 && source < int(std::size(byMapping)) ? byMapping[source] : 0;
}

std::uint8_t textureWrapMode(int source) {
    struct Row {
        int source;
        std::uint8_t mode;
    };
    // assimp's wrap, clamp, mirror and decal, then the OpenGL names for them.
    constexpr Row rows[] = {{aiTextureMapMode_Wrap, 0},
                            {aiTextureMapMode_Clamp, 2},
                            {aiTextureMapMode_Mirror, 1},
                            {aiTextureMapMode_Decal, wrapDecal},
                            {0x2901, 0},
                            {0x812F, 2},
                            {0x8370, 1},
                            {0x812D, wrapDecal}};
    for (const Row& row : rows)
        if (row.source == source)
            return row.mode;
    return 0;
}

// ---- Conversion -------------------------------------------------------------------

namespace {

std::optional<TextureReference> readReference(const aiMaterial& material, unsigned type,
                                              unsigned index) {
    TextureReference source;
    if (aiGetMaterialTexture(&material, aiTextureType(type), index, &source.path, &source.mapping,
                             &source.uvIndex, nullptr, nullptr, source.modes,
                             nullptr) != aiReturn_SUCCESS ||
        source.path.length == 0)
        return std::nullopt;
    return source;
}

// The embedded image a reference names, by number ("*N") or, as FBX does, by
// its file name, with the texture's unique name. 'number' keeps the digits
// of a numbered reference for the log.
struct EmbeddedReference {
    std::optional<std::uint32_t> index;
    base::string name;
    std::string_view number;
    // A numbered reference whose image does not exist.
    bool outOfRange = false;
};

EmbeddedReference findEmbedded(const ImportState& state, std::string_view path) {
    EmbeddedReference found;
    if (path.size() > 1 && path.front() == '*') {
        found.number = path.substr(1);
        found.name = state.factory.uniqueName(found.number);
        found.index = embeddedNumber(found.number);
        found.outOfRange = !found.index || !embeddedTexture(state.scene, *found.index);
    } else if ((found.index = embeddedByFileName(state.scene, path))) {
        found.name = state.factory.uniqueName(textureBaseName(path));
    }
    return found;
}

// A texture over the bytes of an embedded image, shared with every other
// texture of that image through one adapter: raw texels become an
// "embeddedTexture", a compressed file a "fileTexture" named with its format.
base::ref<base::IPlugin> embeddedImageTexture(ImportState& state,
                                              const EmbeddedReference& reference) {
    const std::uint32_t index = *reference.index;
    const aiTexture& image = *embeddedTexture(state.scene, index);
    const std::optional<std::uint32_t> bytes =
        embeddedByteCount(image.mWidth, image.mHeight, image.pcData != nullptr);
    if (!bytes) {
        // The number itself when the reference gave one, else the index found.
        const base::string shown = reference.number.empty() ? base::format("{}", index) : "";
        logOutOfRange(reference.name,
                      reference.number.empty() ? std::string_view(shown) : reference.number);
        return {};
    }
    TextureList& adapters = state.embeddedTextures;
    if (adapters.size() < state.scene.mNumTextures)
        adapters.resize(state.scene.mNumTextures);
    base::ref<scene::IBufferAdapter>& adapter = adapters[index];
    if (!adapter)
        adapter =
            makeAdapter(state.factory, reinterpret_cast<const std::uint8_t*>(image.pcData), *bytes);
    if (!adapter)
        return {};

    base::ref<base::IPlugin> texture;
    if (image.mHeight != 0) {
        texture = state.factory.create(names::embeddedTexture, createPlaceholder);
        if (!texture)
            return {};
        texture->setAttribute<std::uint32_t>(names::width, image.mWidth);
        texture->setAttribute<std::uint32_t>(names::height, image.mHeight);
        texture->setAttribute<std::uint32_t>(names::format, 1);
        texture->setAttribute<std::uint8_t>(names::type_, 0);
        linkOutput(*texture, names::pixelData, *adapter);
    } else {
        texture = state.factory.create(names::fileTexture, createPlaceholder);
        if (!texture)
            return {};
        const std::string_view hint(image.achFormatHint,
                                    strnlen(image.achFormatHint, sizeof image.achFormatHint));
        texture->setAttribute<base::string>(
            names::file,
            hint.empty() ? reference.name : base::format("{}.{}", reference.name, hint));
        linkOutput(*texture, names::embeddedFile, *adapter);
    }
    return texture;
}

// The reference's mapping, channel, wrap modes, transform and flags. The
// transform and flags belong to index 0 of the type, whichever index the
// image came from.
void setReferenceSettings(base::IPlugin& texture, const TextureReference& source,
                          const aiMaterial& material, unsigned type) {
    texture.setAttribute<base::string>(names::uvSet, base::format("uvset{}", source.uvIndex));
    texture.setAttribute<std::uint8_t>(names::mapping, textureMapping(int(source.mapping)));
    const std::uint8_t wrapU = textureWrapMode(int(source.modes[0]));
    const std::uint8_t wrapV = textureWrapMode(int(source.modes[1]));
    texture.setAttribute<std::uint8_t>(names::wrapModeU, wrapU);
    texture.setAttribute<std::uint8_t>(names::wrapModeV, wrapV);
    if (wrapU == wrapDecal || wrapV == wrapDecal)
        texture.setAttribute<float>(names::borderAlpha, 0.0f);

    float transform[5];
    unsigned count = 5;
    if (aiGetMaterialFloatArray(&material, _AI_MATKEY_UVTRANSFORM_BASE, type, 0, transform,
                                &count) == aiReturn_SUCCESS &&
        count == 5) {
        texture.setAttribute(names::translate, base::vec3f{transform[0], transform[1], 0.0f});
        texture.setAttribute(names::scale, base::vec3f{transform[2], transform[3], 1.0f});
        texture.setAttribute(names::rotate, base::vec3f{transform[4], 0.0f, 0.0f});
    }
    int flags = 0;
    if (aiGetMaterialIntegerArray(&material, _AI_MATKEY_TEXFLAGS_BASE, type, 0, &flags, nullptr) ==
            aiReturn_SUCCESS &&
        (flags & aiTextureFlags_Invert))
        texture.setAttribute(names::colorInvert, true);
    texture.setAttribute<std::uint8_t>(names::colorChannels, 1);
}

} // namespace

base::ref<base::IPlugin> importTexture(ImportState& state, const aiMaterial* material,
                                       unsigned type, unsigned index) {
    if (!material)
        return {};
    const std::optional<TextureReference> source = readReference(*material, type, index);
    if (!source)
        return {};
    const std::string_view path(source->path.data, source->path.length);

    EmbeddedReference embedded = findEmbedded(state, path);
    if (embedded.outOfRange) {
        logOutOfRange(embedded.name, embedded.number);
        return {};
    }
    base::ref<base::IPlugin> texture;
    base::string name;
    if (embedded.index) {
        texture = embeddedImageTexture(state, embedded);
        name = std::move(embedded.name);
    } else {
        texture = state.factory.create(names::fileTexture, createNull);
        if (texture) {
            texture->setAttribute<base::string>(
                names::file, isAbsolutePath(path) ? relativeToBase(path, state.factory.name())
                                                  : base::string(path));
            name = state.factory.uniqueName(textureBaseName(path));
        }
    }
    if (!texture)
        return {};
    texture->setAttribute<base::string>(names::name, name);
    setReferenceSettings(*texture, *source, *material, type);
    return texture;
}

} // namespace as
