#include "texture_extract.h"

#include "output_file.h"
#include <scene_assimp/base/b_attrib_map.h>
#include <scene_assimp/base/b_format.h>
#include <scene_assimp/scene/scene_schema.h>

#include <png.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <set>
#include <string_view>

namespace host {

namespace {

namespace names = scene::names;
using Bytes = base::ArrayOf<std::uint8_t>;

// The bytes an attribute shows (through the link the importer stores), or null.
const base::Attribute* imageBytes(const base::IPlugin& texture, base::name_id name) {
    if (!texture.findInherited(name))
        return nullptr;
    return texture.findOfType(name, base::TypeTraits<std::uint8_t>::n_array_name, true);
}

// A file name that stays inside the folder: separators and a leading dot
// become '_'.
base::string safeFileName(std::string_view name) {
    base::string out(name.empty() ? std::string_view("texture") : name);
    for (char& c : out)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    if (out.front() == '.')
        out.front() = '_';
    return out;
}

// 'wanted', or wanted with "-1", "-2"... before its extension when a file of
// this run already has that name.
base::string freeName(const base::string& wanted, std::set<base::string>& taken) {
    base::string name = wanted;
    const std::size_t dot = wanted.rfind('.');
    const std::string_view stem(wanted.data(), dot == base::string::npos ? wanted.size() : dot);
    const std::string_view extension =
        dot == base::string::npos ? std::string_view() : std::string_view(wanted).substr(dot);
    for (unsigned n = 1; !taken.insert(name).second; ++n)
        name = base::format("{}-{}{}", stem, n, extension);
    return name;
}

// Raw texels are stored b, g, r, a per texel, as the model held them.
bool encodePng(std::uint32_t width, std::uint32_t height, const Bytes& texels,
               base::vector<std::uint8_t>& png, base::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, texels.data(), 0, nullptr) != 0;
    if (ok) {
        png.resize(size);
        ok =
            png_image_write_to_memory(&image, png.data(), &size, 0, texels.data(), 0, nullptr) != 0;
        png.resize(size);
    }
    if (!ok)
        error = image.message;
    png_image_free(&image);
    return ok;
}

// Writes 'bytes' under 'wanted' or the next free name (a name taken in this
// run, by a file of an earlier run or by a link is passed over, so nothing
// is overwritten and nothing is written outside the folder); with 'force' a
// regular file of an earlier run is replaced instead. 'name' receives the
// name written.
bool writeImage(const base::string& folder, const base::string& wanted, std::string_view bytes,
                bool force, std::set<base::string>& taken, base::string& name,
                base::string& error) {
    for (;;) {
        name = freeName(wanted, taken);
        const base::string path = folder + '/' + name;
        if (writeNewFile(path, bytes, error))
            return true;
        if (errno != EEXIST)
            return false;
        struct stat info {};
        if (force && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return writeBytes(path, bytes, error);
    }
}

template <class Vector>
std::string_view bytesOf(const Vector& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An embedded texture's raw b, g, r, a texels as a PNG file named 'wanted';
// false with the reason when they do not fit the texture's size.
bool rawAsPng(const base::IPlugin& texture, const Bytes& data, const base::string& wanted,
              base::vector<std::uint8_t>& png, base::string& error) {
    const std::uint32_t* width = texture.findAttribute<std::uint32_t>(names::width);
    const std::uint32_t* height = texture.findAttribute<std::uint32_t>(names::height);
    if (!width || !height || *width == 0 || *height == 0 ||
        std::uint64_t(*width) * *height * 4 != data.size()) {
        error = base::format("{}: the texels do not match the image size", wanted);
        return false;
    }
    if (!encodePng(*width, *height, data, png, error)) {
        error = base::format("{}: {}", wanted, error);
        return false;
    }
    return true;
}

} // namespace

ExtractResult extractTextures(const base::PluginFactory& factory, const base::string& folder,
                              bool force) {
    ExtractResult result;
    std::error_code failure;
    std::filesystem::create_directories(folder.c_str(), failure);
    if (failure) {
        result.error = base::format("cannot create '{}': {}", folder, failure.message());
        ++result.failed;
        return result;
    }
    std::set<const base::Attribute*> seen;
    std::set<base::string> taken;
    for (std::uint32_t id = 0; id < factory.pluginCount(); ++id) {
        const base::ref<base::IPlugin> texture = factory.plugin(id);
        if (!texture)
            continue;
        const bool raw = texture->className() == names::embeddedTexture;
        if (!raw && texture->className() != names::fileTexture)
            continue;
        const base::Attribute* bytes =
            imageBytes(*texture, raw ? names::pixelData : names::embeddedFile);
        if (!bytes || !seen.insert(bytes).second)
            continue;
        const Bytes& data = *static_cast<const Bytes*>(bytes->data());

        base::string error, name;
        bool ok = false;
        if (raw) {
            const base::string wanted = safeFileName(texture->name()) + ".png";
            base::vector<std::uint8_t> png;
            ok = rawAsPng(*texture, data, wanted, png, error) &&
                 writeImage(folder, wanted, bytesOf(png), force, taken, name, error);
        } else {
            const base::string* file = texture->findAttribute<base::string>(names::file);
            ok = writeImage(folder, safeFileName(file ? std::string_view(*file) : texture->name()),
                            bytesOf(data), force, taken, name, error);
        }
        if (ok) {
            ++result.written;
            result.files.push_back(name);
        } else {
            ++result.failed;
            if (result.error.empty())
                result.error = error;
        }
    }
    return result;
}

int runExtractTextures(const ExtractSwitches& switches, const base::PluginFactory& factory,
                       std::FILE* report) {
    const auto* option = switches.folder;
    if (!option || !option->isSet())
        return 0;
    const base::string& folder = option->value();
    const ExtractResult result = extractTextures(
        factory, folder, switches.force && switches.force->isSet() && switches.force->value());
    std::fprintf(report, "extract-textures: %u images written to %s", result.written,
                 folder.c_str());
    if (result.failed)
        std::fprintf(report, ", %u failed (%s)", result.failed, result.error.c_str());
    std::fputs("\n", report);
    return result.failed ? 1 : 0;
}

} // namespace host
