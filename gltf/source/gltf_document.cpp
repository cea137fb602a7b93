/*
 * Builds one glTF 2.0 document as a rapidjson tree plus a single growing byte buffer that every
 * buffer view points into. Units append JSON items to named top-level arrays with add and
 * addChild, reserve or copy bytes with bufferView, and describe them with accessor; every value is
 * made with the tree's own allocator. Extension names are gathered as units go and are only
 * written into the JSON by write, together with the one "buffers" entry. write must therefore come
 * last, once every unit has added its content; it then emits either a GLB container or JSON text
 * with the buffer and images handed back as side files.
 */
#include "gltf_document.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

namespace gltf {

namespace {

// Header magic and chunk type words of the GLB container, written little-endian by writeWord.
constexpr std::uint32_t glbMagic = 0x46546C67; // "glTF"
constexpr std::uint32_t chunkJson = 0x4E4F534A;
constexpr std::uint32_t chunkBin = 0x004E4942;

// Rounds up to the next multiple of 4: 5 becomes 8, 8 stays 8, 0 stays 0.
std::size_t padded(std::size_t size) {
    return (size + 3) & ~std::size_t(3);
}

// Percent-encodes what a URI may not hold as it is.
base::string uriOf(std::string_view name) {
    // Letters, digits and "-_.~" pass through; every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes '%' and two uppercase hex digits, so a space turns into
    // "%20".
    static const char hex[] = "0123456789ABCDEF";
    base::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// A short write counts as failure, so the && chain in write stops at the first incomplete write.
bool writeAll(base::Stream& out, const void* bytes, std::size_t size) {
    return out.write(bytes, size) == size;
}

// Lowest byte first: 0x01020304 goes out as 04 03 02 01.
bool writeWord(base::Stream& out, std::uint32_t value) {
    std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                             std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    return writeAll(out, bytes, 4);
}

} // namespace

base::string validUtf8(std::string_view text) {
    base::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // The lead byte fixes the sequence length; bytes 0x80..0xC1 and 0xF5..0xFF leave length 0 and
    // are replaced.
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::size_t length = 0;
        // Only the second byte's range varies: E0 and F0 raise its floor to reject overlong forms,
        // and F4 lowers its ceiling so nothing above U+10FFFF passes.
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // A sequence cut off by the end of the text fails here instead of reading past it.
        bool good = length != 0 && i + length <= n;
        for (std::size_t k = 1; good && k < length; ++k) {
            const unsigned char next = s[i + k];
            good = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        }
        if (good) {
            out.append(text.data() + i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The root starts with only "asset"; every other section appears when something is first added to
// it.
Document::Document(const ExportOptions& options) : m_options(options) {
    m_json.SetObject();
    Json asset(rapidjson::kObjectType);
    asset.AddMember("version", "2.0", allocator());
    asset.AddMember("generator", string(generatorName()), allocator());
    m_json.AddMember("asset", asset, allocator());
}

// PushBack moves 'item' into the array, leaving the caller's value null; the index returned is the
// new size minus one, so the first item of a section gets 0.
std::uint32_t Document::add(const char* section, Json&& item) {
    auto found = m_json.FindMember(section);
    if (found == m_json.MemberEnd()) {
        m_json.AddMember(Json(section, allocator()), Json(rapidjson::kArrayType), allocator());
        // Looked up again because AddMember can grow the root's member storage and invalidate the
        // earlier iterator.
        found = m_json.FindMember(section);
    }
    found->value.PushBack(item, allocator());
    return found->value.Size() - 1;
}

// No existence or range check here: the section must already exist and 'index' must be below its
// size.
Json& Document::item(const char* section, std::uint32_t index) {
    return m_json[section][index];
}

// A section never added to answers 0, which addImage uses to number side files.
std::uint32_t Document::size(const char* section) const {
    const auto found = m_json.FindMember(section);
    return found == m_json.MemberEnd() ? 0 : found->value.Size();
}

// The text is copied into the document's allocator, so the view need not outlive the returned
// value.
Json Document::string(std::string_view text) {
    return Json(text.data(), rapidjson::SizeType(text.size()), allocator());
}

std::uint32_t Document::addChild(std::uint32_t parent, Json&& node) {
    const std::uint32_t child = add("nodes", std::move(node));
    ++m_counts.nodes;
    // The parent is fetched only after the child is pushed, because pushing can reallocate the
    // "nodes" array and leave an earlier reference dangling.
    Json& json = item("nodes", parent);
    if (!json.HasMember("children"))
        json.AddMember("children", Json(rapidjson::kArrayType), allocator());
    json["children"].PushBack(child, allocator());
    return child;
}

std::uint32_t Document::bufferView(std::size_t size, Target target, std::uint8_t*& at) {
    // Each view starts on a 4-byte boundary: with 10 bytes buffered and 6 requested, the offset is
    // 12, the buffer grows to 18 and bytes 10 and 11 are padding.
    const std::size_t offset = padded(m_buffer.size());
    m_buffer.resize(offset + size);
    // 'at' points into m_buffer and is left dangling by the next resize, which is why it must be
    // filled before another view is made.
    at = m_buffer.data() + offset;
    Json view(rapidjson::kObjectType);
    view.AddMember("buffer", 0, allocator());
    // An offset of 0 is omitted, since 0 is the glTF default; the target is omitted for noTarget,
    // as used for image bytes.
    if (offset)
        view.AddMember("byteOffset", std::uint64_t(offset), allocator());
    view.AddMember("byteLength", std::uint64_t(size), allocator());
    if (target != noTarget)
        view.AddMember("target", std::uint32_t(target), allocator());
    return add("bufferViews", std::move(view));
}

std::uint32_t Document::bufferView(std::span<const std::uint8_t> bytes, Target target) {
    std::uint8_t* at = nullptr;
    const std::uint32_t view = bufferView(bytes.size(), target, at);
    // The copy is skipped for an empty span, whose data pointer may be null.
    if (!bytes.empty())
        std::memcpy(at, bytes.data(), bytes.size());
    return view;
}

std::uint32_t Document::accessor(std::uint32_t view, Component component, std::size_t count,
                                 const char* type, Json* min, Json* max) {
    Json accessor(rapidjson::kObjectType);
    accessor.AddMember("bufferView", view, allocator());
    accessor.AddMember("componentType", std::uint32_t(component), allocator());
    accessor.AddMember("count", std::uint64_t(count), allocator());
    // StringRef does not copy, so 'type' must stay alive until write serializes the tree; string
    // literals satisfy this.
    accessor.AddMember("type", rapidjson::StringRef(type), allocator());
    // Both bounds or neither are written; AddMember moves them out of the caller's values.
    if (min && max) {
        accessor.AddMember("min", *min, allocator());
        accessor.AddMember("max", *max, allocator());
    }
    return add("accessors", std::move(accessor));
}

void Document::useExtension(const char* extension, bool required) {
    // Each list holds a name at most once; a required extension is always entered in the used list
    // too.
    auto note = [extension](base::vector<base::string>& list) {
        for (const base::string& known : list)
            if (known == extension)
                return;
        list.emplace_back(extension);
    };
    note(m_used);
    if (required)
        note(m_required);
}

void Document::setDefaultScene(std::uint32_t scene) {
    m_json.AddMember("scene", scene, allocator());
}

Json& Document::rootExtension(const char* extension) {
    // The returned reference lives inside the root's "extensions" object and may move when more
    // members are added there or to the root, so it should be used at once.
    if (!m_json.HasMember("extensions"))
        m_json.AddMember("extensions", Json(rapidjson::kObjectType), allocator());
    Json& extensions = m_json["extensions"];
    if (!extensions.HasMember(extension))
        extensions.AddMember(Json(extension, allocator()), Json(rapidjson::kObjectType),
                             allocator());
    return extensions[extension];
}

bool Document::write(base::Stream& out, base::vector<SideFile>& sideFiles) {
    const bool binary = m_options.container == Container::binary;
    auto names = [&](const base::vector<base::string>& list) {
        Json array(rapidjson::kArrayType);
        for (const base::string& name : list)
            array.PushBack(string(name), allocator());
        return array;
    };
    // The extension lists enter the JSON only here, after every unit has declared what it used.
    if (!m_used.empty())
        m_json.AddMember("extensionsUsed", names(m_used), allocator());
    if (!m_required.empty())
        m_json.AddMember("extensionsRequired", names(m_required), allocator());
    if (!m_buffer.empty()) {
        // The final padding keeps the binary chunk's length a multiple of 4; the single buffer is
        // index 0, which every view refers to.
        m_buffer.resize(padded(m_buffer.size()));
        Json buffer(rapidjson::kObjectType);
        buffer.AddMember("byteLength", std::uint64_t(m_buffer.size()), allocator());
        // Only a .gltf buffer gets a uri; in a GLB the buffer without a uri is the file's binary
        // chunk.
        if (!binary)
            buffer.AddMember("uri", string(uriOf(m_options.sideName + ".bin")), allocator());
        Json buffers(rapidjson::kArrayType);
        buffers.PushBack(buffer, allocator());
        m_json.AddMember("buffers", buffers, allocator());
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    if (!m_json.Accept(writer))
        return false;

    if (!binary) {
        // m_buffer is moved out into the side file, so it is empty after a .gltf write.
        if (!m_buffer.empty())
            sideFiles.push_back({m_options.sideName + ".bin", std::move(m_buffer)});
        for (SideFile& file : m_sideFiles)
            sideFiles.push_back(std::move(file));
        return writeAll(out, text.GetString(), text.GetSize());
    }
    // Worked example: 101 bytes of JSON pad to 104; with a 64-byte buffer, total = 12 header + 8
    // chunk header + 104 + 8 + 64 = 196.
    const std::size_t jsonSize = padded(text.GetSize());
    const std::size_t total = 12 + 8 + jsonSize + (m_buffer.empty() ? 0 : 8 + m_buffer.size());
    if (total > 0xFFFFFFFFu)
        return false; // a GLB counts its length in 32 bits
    static const char spaces[4] = {' ', ' ', ' ', ' '};
    // Order: magic, version 2, total length, then the JSON chunk's length, type, text and space
    // padding, then the binary chunk only when there are buffer bytes.
    return writeWord(out, glbMagic) && writeWord(out, 2) && writeWord(out, std::uint32_t(total)) &&
           writeWord(out, std::uint32_t(jsonSize)) && writeWord(out, chunkJson) &&
           writeAll(out, text.GetString(), text.GetSize()) &&
           writeAll(out, spaces, jsonSize - text.GetSize()) &&
           (m_buffer.empty() ||
            (writeWord(out, std::uint32_t(m_buffer.size())) && writeWord(out, chunkBin) &&
             writeAll(out, m_buffer.data(), m_buffer.size())));
}

} // namespace gltf
