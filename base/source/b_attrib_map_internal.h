// Helpers shared by the maps, arrays and links: their binary forms, and the
// ownership and adoption of the containers they read.
#pragma once

#include <scene_assimp/base/b_attribute.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace base {
class AttribFactory;
}

// Shared by the library's sources only: kept out of its exported symbols.
#pragma GCC visibility push(hidden)
namespace base::attrib_map_detail {

// Nesting guard for container reads: a corrupt stream could otherwise nest maps
// deep enough to exhaust the stack.
class ReadDepth {
public:
    static constexpr unsigned limit = 256;
    ReadDepth() noexcept;
    ~ReadDepth();
    ReadDepth(const ReadDepth&) = delete;
    ReadDepth& operator=(const ReadDepth&) = delete;
    bool ok() const noexcept;
};

// A u32 length and the bytes.
bool writeText(Stream& stream, std::string_view text);
// Reads a text written by writeText. Lengths over 256 MB throw base::exception
// from 'function'; a length past the stream's end answers false.
bool readText(Stream& stream, string& out, const char* function);
// Whether a text read from a stream can name something: not empty and free of
// NUL bytes (the name server compares texts as C strings, so "a\0b" would
// alias "a").
bool usableName(std::string_view text) noexcept;
// Skips 'bytes': seeks when the stream can, else reads and discards in chunks of
// at most 1024 bytes. False when the stream ends first.
bool skipBytes(Stream& stream, std::uint32_t bytes);
// Writes the value's byte count (u32, its flags byte included) and then the
// value's binary form.
bool writeSized(Stream& stream, const Attribute& value);
// Reads a value written by writeSized into 'value' after its count has been
// read: false when the count runs past the stream's end, the value does not
// read, or (seekable streams) the value does not take exactly 'bytes'.
bool readSized(Stream& stream, Attribute& value, std::uint32_t bytes);
// Whether 'bytes' more bytes can be in the stream (true when its size is unknown).
bool fits(Stream& stream, std::uint64_t bytes);

// Owns attributes until they are handed over (exception paths of reads and clones).
using Owned = std::unique_ptr<Attribute>;
// Whether an entry or item travels in the binary form.
bool stored(const Attribute* value);
// Containers made while reading take their parent's attribute factory; maps
// made by an array take its element class.
void adopt(Attribute& child, AttribFactory* factory, name_id elementClass = {});

} // namespace base::attrib_map_detail
#pragma GCC visibility pop
