// Images for glTF, which holds only PNG and JPEG: those files are kept byte
// for byte once their header reads; any other format stb reads (TGA, BMP,
// PSD, GIF, HDR, PNM) and raw texels are written as PNG. Decoding and
// encoding are Debian's stb; nothing here parses image bytes itself.
#include "gltf_export.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace gltf {

namespace {

// stb counts bytes in int.
bool fitsInt(std::size_t size) {
    // Sizes above INT_MAX are refused before any stb call rather than truncated by the int
    // conversion.
    return size <= std::size_t(INT_MAX);
}

bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// Write callback for stb: each call hands over the next piece of encoded bytes, appended to the
// vector passed as context.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<base::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool writePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int components,
              ImageBytes& out) {
    // Zero sizes are refused, and the width bound keeps the row stride int(width) * components
    // within int.
    if (!width || !height || width > INT_MAX / 4 / std::uint32_t(components) || height > INT_MAX)
        return false;
    out.bytes.clear();
    out.mime = "image/png";
    out.extension = "png";
    // Success needs both stb's nonzero result and at least one byte written.
    return stbi_write_png_to_func(appendBytes, &out.bytes, int(width), int(height), components,
                                  pixels, int(width) * components) != 0 &&
           !out.bytes.empty();
}

using Pixels = std::unique_ptr<stbi_uc, void (*)(void*)>;

// stb converts any channel count it reads to 'components' channels; the pointer is null when the
// bytes do not decode, and stbi_image_free releases it either way.
Pixels decode(std::span<const std::uint8_t> file, int components, int& width, int& height) {
    int channels = 0;
    if (!fitsInt(file.size()))
        return {nullptr, stbi_image_free};
    return {stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels,
                                  components),
            stbi_image_free};
}

} // namespace

bool encodedImage(std::span<const std::uint8_t> file, ImageBytes& out) {
    if (file.empty() || !fitsInt(file.size()))
        return false;
    int width = 0, height = 0, channels = 0;
    const bool png = startsWith(file, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    const bool jpeg = startsWith(file, {0xFF, 0xD8, 0xFF});
    // A PNG or JPEG is kept byte for byte only when stb can also read its header; a file that only
    // starts like one falls through and is decoded and written as PNG.
    if ((png || jpeg) &&
        stbi_info_from_memory(file.data(), int(file.size()), &width, &height, &channels)) {
        out.bytes.assign(file.begin(), file.end());
        out.mime = png ? "image/png" : "image/jpeg";
        out.extension = png ? "png" : "jpg";
        return true;
    }
    // Every other readable format is decoded to four channels and re-encoded as PNG; failure to
    // decode answers false with 'out' untouched.
    const Pixels pixels = decode(file, 4, width, height);
    return pixels && writePng(pixels.get(), std::uint32_t(width), std::uint32_t(height), 4, out);
}

bool texelImage(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                ImageBytes& out) {
    const std::uint64_t texels = std::uint64_t(width) * height;
    // The product is taken in 64 bits so large sizes cannot wrap; a zero size or too few bytes for
    // width * height texels is refused.
    if (!texels || bgra.size() / 4 < texels)
        return false;
    base::vector<std::uint8_t> rgba(texels * 4);
    for (std::uint64_t i = 0; i < texels; ++i) {
        // Each texel swaps its first and third byte, turning b, g, r, a into r, g, b, a; alpha
        // stays in place.
        rgba[i * 4 + 0] = bgra[i * 4 + 2];
        rgba[i * 4 + 1] = bgra[i * 4 + 1];
        rgba[i * 4 + 2] = bgra[i * 4 + 0];
        rgba[i * 4 + 3] = bgra[i * 4 + 3];
    }
    return writePng(rgba.data(), width, height, 4, out);
}

bool decodePlane(std::span<const std::uint8_t> file, int channel, Plane& out) {
    int width = 0, height = 0;
    const Pixels pixels = decode(file, 4, width, height);
    if (!pixels || width <= 0 || height <= 0)
        return false;
    out.width = std::uint32_t(width);
    out.height = std::uint32_t(height);
    const std::size_t texels = std::size_t(width) * std::size_t(height);
    out.values.resize(texels);
    const stbi_uc* p = pixels.get();
    for (std::size_t i = 0; i < texels; ++i)
        out.values[i] = channel < 4 ? p[i * 4 + std::size_t(channel)]
                                    : std::uint8_t((p[i * 4] + p[i * 4 + 1] + p[i * 4 + 2]) / 3);
    return true;
}

bool packPlanes(const Plane* planes[3], const std::uint8_t fill[3], ImageBytes& out) {
    // The image takes the largest width and height among the given planes, or 1 x 1 when none is
    // given, so every channel is filled from 'fill'.
    std::uint32_t width = 1, height = 1;
    for (int c = 0; c < 3; ++c)
        if (planes[c]) {
            width = std::max(width, planes[c]->width);
            height = std::max(height, planes[c]->height);
        }
    base::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                std::uint8_t value = fill[c];
                if (const Plane* plane = planes[c]) {
                    // Nearest-texel resampling by integer scaling: a 256-wide plane in a 512-wide
                    // image reads x = 511 from column 255.
                    const std::uint32_t px = std::uint32_t(std::uint64_t(x) * plane->width / width);
                    const std::uint32_t py =
                        std::uint32_t(std::uint64_t(y) * plane->height / height);
                    value = plane->values[std::size_t(py) * plane->width + px];
                }
                rgb[(std::size_t(y) * width + x) * 3 + std::size_t(c)] = value;
            }
    return writePng(rgb.data(), width, height, 3, out);
}

} // namespace gltf
