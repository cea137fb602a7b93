// Where the image of a texture object is, for every reader that needs its
// pixels or its file (previews, writers of other formats): the compressed
// file a "fileTexture" holds ("embeddedFile") or names ("file"), or the raw
// texels of an "embeddedTexture" (b, g, r, a bytes, "width" x "height").
//
// A relative "file" is looked for in each folder given, in order (each ends
// in '/'); an absolute one is read where it is. Files larger than the limit
// are not read, so a bad path cannot pull a huge file into memory.
#pragma once

#include <scene_assimp/base/b_export.h>
BASE_PUBLIC_BEGIN

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/base/b_plugin.h>

#include <cstdint>
#include <span>

namespace scene {

struct TextureImage {
    enum Kind : std::uint8_t {
        missing, // no image: no file named, not found, too large or unreadable
        encoded, // 'bytes' (or 'held') are an image file's bytes
        texels   // 'held' holds width * height * 4 bytes, b, g, r, a
    };
    Kind kind = missing;
    // Read from a file; empty when the scene holds the bytes.
    base::vector<std::uint8_t> bytes;
    // The scene's own bytes (no copy); null when read from a file.
    const base::ArrayOf<std::uint8_t>* held = nullptr;
    std::uint32_t width = 0, height = 0;
    // The file read, or the "file" name of held bytes (its extension hints at the format).
    base::string path;

    std::span<const std::uint8_t> data() const noexcept {
        if (held)
            return {held->data(), held->size()};
        return {bytes.data(), bytes.size()};
    }
};

TextureImage textureImage(const base::IPlugin& texture, std::span<const base::string> folders,
                          std::uint64_t maxBytes);

} // namespace scene

BASE_PUBLIC_END
