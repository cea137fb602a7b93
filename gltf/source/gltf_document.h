// The glTF document being built: its JSON sections, the one binary buffer
// every accessor and embedded image lives in, and the rules every part of the
// writer shares (4-byte aligned buffer views, valid UTF-8 names, extensions
// declared once). Each kind of content (nodes, meshes, materials, and later
// skins and animations) is a unit that adds to a Document.
#pragma once

#include <scene_assimp/base/b_memory.h>
#include <scene_assimp/gltf/gltf_writer.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace gltf {

using Json = rapidjson::Value;

// Component types and buffer targets, as glTF numbers them in accessors and buffer views.
enum Component : std::uint32_t {
    componentUint8 = 5121,
    componentUint16 = 5123,
    componentUint32 = 5125,
    componentFloat = 5126
};
enum Target : std::uint32_t { noTarget = 0, arrayBuffer = 34962, elementArrayBuffer = 34963 };

// 'text' as valid UTF-8: every byte that does not start or continue a
// well-formed sequence becomes U+FFFD.
base::string validUtf8(std::string_view text);

class Document {
public:
    explicit Document(const ExportOptions& options);

    rapidjson::Document::AllocatorType& allocator() { return m_json.GetAllocator(); }
    const ExportOptions& options() const { return m_options; }
    ExportCounts& counts() { return m_counts; }

    // Appends 'item' to the top-level array 'section' ("nodes", "meshes", ...)
    // and answers its index.
    std::uint32_t add(const char* section, Json&& item);
    Json& item(const char* section, std::uint32_t index);
    // Adds 'node' to "nodes" as a child of node 'parent' (counted) and answers its index.
    std::uint32_t addChild(std::uint32_t parent, Json&& node);
    std::uint32_t size(const char* section) const;

    Json string(std::string_view text);
    // A name made valid UTF-8.
    Json name(std::string_view text) { return string(validUtf8(text)); }
    template <class... V>
    Json numbers(V... values) {
        Json array(rapidjson::kArrayType);
        (array.PushBack(Json(values), allocator()), ...);
        return array;
    }

    // Copies 'bytes' into the buffer as a new buffer view.
    std::uint32_t bufferView(std::span<const std::uint8_t> bytes, Target target);
    // Room for 'size' bytes as a new buffer view, to be filled in place
    // (valid until the next view is made).
    std::uint32_t bufferView(std::size_t size, Target target, std::uint8_t*& at);
    // An accessor over a whole buffer view; 'min'/'max' are null or arrays.
    std::uint32_t accessor(std::uint32_t view, Component component, std::size_t count,
                           const char* type, Json* min = nullptr, Json* max = nullptr);

    void useExtension(const char* extension, bool required = false);
    void setDefaultScene(std::uint32_t scene);

    // Extensions of the document root (KHR_lights_punctual's light list).
    Json& rootExtension(const char* extension);

    // One warning on the scene channel, counted.
    template <class... A>
    void warn(const char* format, const A&... args);

    // Writes the finished document: GLB, or JSON with the buffer (and the
    // images the material unit placed) as side files.
    bool write(base::Stream& out, base::vector<SideFile>& sideFiles);

    // Side files of a .gltf beyond the buffer (images).
    void addSideFile(SideFile file) { m_sideFiles.push_back(std::move(file)); }

private:
    ExportOptions m_options;
    rapidjson::Document m_json;
    base::vector<std::uint8_t> m_buffer;
    base::vector<SideFile> m_sideFiles;
    base::vector<base::string> m_used, m_required;
    ExportCounts m_counts;
};

} // namespace gltf

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

template <class... A>
void gltf::Document::warn(const char* format, const A&... args) {
    ++m_counts.warnings;
    base::logFormatted(base::logScene, base::logWarning, format, args...);
}
