/*
 * Turns a texture object into image data of one of three kinds: texels held in an embedded
 * texture, encoded bytes embedded in a file texture, or encoded bytes read from disk for the
 * texture's file path. The disk lookup takes an absolute path as it is and otherwise tries each
 * given folder in order, stopping at the first readable, non-empty file within the size limit.
 * Held data is pointed to, not copied, while bytes read from disk are owned by the result. When
 * nothing usable is found the kind is left as the result was constructed and held stays null.
 */
#include <scene_assimp/scene/scene_texture_image.h>

#include <scene_assimp/base/b_exception.h>
#include <scene_assimp/base/stream/b_fs.h>
#include <scene_assimp/scene/scene_getter.h>
#include <scene_assimp/scene/scene_schema.h>

namespace scene {

TextureImage textureImage(const base::IPlugin& texture, std::span<const base::string> folders,
                          std::uint64_t maxBytes) {
    TextureImage image;
    const base::name_id type = texture.className();
    if (type == names::embeddedTexture) {
        image.held = texture.findVecAttribute<std::uint8_t>(names::pixelData);
        image.width = get(texture, names::width, 0u);
        image.height = get(texture, names::height, 0u);
        // Under four bytes counts as no texel data; held is cleared so a pointer is never returned
        // without a kind set to go with it.
        if (image.held && image.held->size() >= 4)
            image.kind = TextureImage::texels;
        else
            image.held = nullptr;
        return image;
    }
    if (type != names::fileTexture)
        return image;
    const base::string* file = texture.findAttribute<base::string>(names::file);
    if (file)
        image.path = *file;
    // Presence of the attribute alone ends the search: an empty embedded file, or one whose items
    // are not bytes, yields no image rather than a disk read.
    if (texture.findInherited(names::embeddedFile)) {
        image.held = texture.findVecAttribute<std::uint8_t>(names::embeddedFile);
        if (image.held && !image.held->empty())
            image.kind = TextureImage::encoded;
        else
            image.held = nullptr;
        return image;
    }
    if (!file || file->empty())
        return image;
    auto tryPath = [&](const base::string& path) {
        try {
            base::Stream stream = base::fs::master().open(path, base::fs::openRead);
            const std::uint64_t size = stream.getSize();
            // Rejecting empty and oversized files before resizing keeps the allocation within
            // maxBytes.
            if (size == 0 || size > maxBytes)
                return false;
            image.bytes.resize(size);
            // A short read shrinks the buffer to what arrived, and only a non-empty result counts
            // as found.
            image.bytes.resize(stream.read(image.bytes.data(), size));
            image.path = path;
            image.kind = image.bytes.empty() ? TextureImage::missing : TextureImage::encoded;
            return !image.bytes.empty();
        } catch (const base::exception&) {
            return false; // not there: the next folder, or no image
        }
    };
    if (file->front() == '/') {
        tryPath(*file);
        return image;
    }
    // Folders are joined by plain concatenation, so each must already end with its separator:
    // "tex/" and "a.png" give "tex/a.png".
    for (const base::string& folder : folders)
        if (!folder.empty() && tryPath(folder + *file))
            return image;
    return image;
}

} // namespace scene
