// The JSON writer: layout on top of rapidjson's pretty writer (which supplies
// the string escaping and the indentation settings), numbers through
// std::to_chars' spelling straight into the output buffer.
#include <scene_assimp/base/b_json.h>

#include <scene_assimp/base/b_exception.h>

#include "b_string_convert_internal.h"

#include <rapidjson/prettywriter.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace base {

// ---- Resolvers and defaults -------------------------------------------------------

std::string_view DataWriterResolveStringId::resolve(std::uint32_t) {
    return {};
}

namespace {

DataWriterResolveStringId& defaultWriterResolver() {
    static DataWriterResolveStringId resolver;
    return resolver;
}

// Length of the valid UTF-8 sequence at 'p' (overlong forms, surrogates and
// code points beyond U+10FFFF are invalid, as strict decoders hold), 0 if none.
std::size_t utf8Sequence(const unsigned char* p, std::size_t left) {
    const unsigned c = p[0];
    std::size_t n;
    unsigned low = 0x80, high = 0xBF;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

bool validUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (const auto* last = p + text.size(); p != last;) {
        const std::size_t n = utf8Sequence(p, std::size_t(last - p));
        if (!n)
            return false;
        p += n;
    }
    return true;
}

// Escapes what strict parsers refuse: control characters and bytes outside
// valid UTF-8 (as \u00XX of the byte, which the reader turns back into it).
template <class Out>
void putStrictJson(Out& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* last = p + text.size();
    out.Put('"');
    while (p != last) {
        const unsigned c = *p;
        const std::size_t n = utf8Sequence(p, std::size_t(last - p));
        if (n > 1 || (n == 1 && c >= 0x20 && c != '"' && c != '\\')) {
            out.write(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        ++p;
        out.Put('\\');
        switch (c) {
        case '"':
        case '\\':
            out.Put(char(c));
            break;
        case '\n':
            out.Put('n');
            break;
        case '\t':
            out.Put('t');
            break;
        case '\r':
            out.Put('r');
            break;
        default:
            out.write("u00", 3);
            out.Put(hex[c >> 4]);
            out.Put(hex[c & 15]);
        }
    }
    out.Put('"');
}

// putStrictJson into a string.
struct StringOut {
    string& text;
    void Put(char c) { text += c; }
    void write(const char* data, std::size_t n) { text.append(data, n); }
};

} // namespace

namespace json_detail {

// rapidjson's allocator concept over the host heap.
class HostJsonAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return size ? StdAllocPolicy::allocateBytes(size) : nullptr; }
    void* Realloc(void* block, std::size_t oldSize, std::size_t newSize) {
        if (!newSize) {
            Free(block);
            return nullptr;
        }
        void* grown = StdAllocPolicy::allocateBytes(newSize);
        if (grown && block)
            std::memcpy(grown, block, std::min(oldSize, newSize));
        Free(block);
        return grown;
    }
    static void Free(void* block) {
        if (block)
            StdAllocPolicy::deallocateBytes(block);
    }
};

} // namespace json_detail

DataWriter::DataWriter(DataWriterResolveStringId* resolver)
    : m_resolver(resolver ? resolver : &defaultWriterResolver()) {}

std::string_view DataWriter::resolveStringId(std::uint32_t id) {
    return m_resolver->resolve(id);
}

// ---- JSONWriteStream --------------------------------------------------------------

JSONWriteStream::JSONWriteStream(Stream& stream) : m_stream(stream) {
    m_buffer = static_cast<char*>(guardedAllocate(bufferBytes));
    m_cursor = m_buffer;
    m_end = m_buffer + bufferBytes;
}

JSONWriteStream::~JSONWriteStream() {
    try {
        drain();
    } catch (...) {
        // A destructor must not throw; the writer reported the document's end
        // (or the caller abandoned it) before this.
    }
    StdAllocPolicy::deallocateBytes(m_buffer);
}

void JSONWriteStream::drain() {
    const auto bytes = std::size_t(m_cursor - m_buffer);
    m_cursor = m_buffer;
    if (!bytes)
        return;
    m_drained += bytes;
    // After a failure nothing more is handed over: the document is broken anyway.
    if (!m_failed && !m_stream.writeAll(m_buffer, bytes))
        m_failed = true;
}

void JSONWriteStream::write(const char* text, std::size_t bytes) {
    while (bytes) {
        if (m_cursor == m_end)
            drain();
        const std::size_t n = std::min(bytes, std::size_t(m_end - m_cursor));
        std::memcpy(m_cursor, text, n);
        m_cursor += n;
        text += n;
        bytes -= n;
    }
}

// ---- JSONAttrWriter -----------------------------------------------------------------

struct BASE_INTERNAL JSONAttrWriter::Impl
    : rapidjson::PrettyWriter<JSONWriteStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                              json_detail::HostJsonAllocator> {
    using Base = rapidjson::PrettyWriter<JSONWriteStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                         json_detail::HostJsonAllocator>;

    struct Level {
        std::uint32_t count;
        std::uint32_t hint;
        bool array;
    };

    Impl(Stream& stream, std::uint32_t width)
        : Base(out, &allocator), out(stream), maxWidth(width ? width : 1) {
        SetIndent('\t', 1);
        levels.reserve(32);
    }

    void newline(std::size_t depth) {
        out.Put('\n');
        lineStart = out.tell();
        for (std::size_t i = depth * indentCharCount_; i; --i)
            out.Put(indentChar_);
    }

    // Separator and line break before a value; false when no value fits here.
    bool beforeValue() {
        if (levels.empty())
            return !rootDone;
        Level& top = levels.back();
        if (!top.array) {
            if (!keyPending)
                return false;
            keyPending = false;
            return true;
        }
        if (top.count)
            out.Put(',');
        if (top.hint > DataWriter::oneLineHint &&
            (top.count == 0 || out.tell() - lineStart >= maxWidth))
            newline(levels.size());
        ++top.count;
        return true;
    }

    bool afterValue() {
        if (levels.empty()) {
            rootDone = true;
            out.Flush();
        }
        return !out.failed();
    }

    bool open(char bracket, std::uint32_t hint, bool array) {
        if (!beforeValue())
            return false;
        out.Put(bracket);
        levels.push_back({0, hint, array});
        return !out.failed();
    }

    bool close(bool array) {
        if (levels.empty() || levels.back().array != array || keyPending)
            return false;
        const Level level = levels.back();
        levels.pop_back();
        if (level.count && (!array || level.hint > DataWriter::oneLineHint || level.hint == 0))
            newline(levels.size());
        out.Put(array ? ']' : '}');
        return afterValue();
    }

    // Texts without characters to escape (nearly all names) are copied in one
    // go; the others take rapidjson's escaping. Bytes outside valid UTF-8 are
    // escaped in either layout: raw, they make strict readers refuse the whole
    // document.
    void quoted(std::string_view text) {
        bool high = false;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            high |= u >= 0x80;
            if (u < 0x20 || c == '"' || c == '\\') {
                if (strict || !validUtf8(text))
                    return strictQuoted(text);
                WriteString(text.data(), rapidjson::SizeType(text.size()));
                return;
            }
        }
        if (high && (strict || !validUtf8(text)))
            return strictQuoted(text);
        out.Put('"');
        out.write(text.data(), text.size());
        out.Put('"');
    }

    void strictQuoted(std::string_view text) { putStrictJson(out, text); }

    bool key(std::string_view text) {
        if (levels.empty() || levels.back().array || keyPending ||
            text.size() > std::numeric_limits<rapidjson::SizeType>::max())
            return false;
        Level& top = levels.back();
        if (top.count)
            out.Put(',');
        newline(levels.size());
        quoted(text);
        out.Put(':');
        out.Put(' ');
        ++top.count;
        keyPending = true;
        return !out.failed();
    }

    bool string(std::string_view text) {
        if (text.size() > std::numeric_limits<rapidjson::SizeType>::max() || !beforeValue())
            return false;
        quoted(text);
        return afterValue();
    }

    bool literal(std::string_view text) {
        if (!beforeValue())
            return false;
        out.write(text.data(), text.size());
        return afterValue();
    }

    template <class N>
    bool number(N value) {
        if (!beforeValue())
            return false;
        put(value);
        return afterValue();
    }

    // Enough for any integer, for writeShortest and for a quoted "-Infinity".
    static constexpr std::size_t room = 32;
    static_assert(room >= convert_detail::shortestRoom);

    // The text of one number at 'at' (room bytes), without separators;
    // returns its end.
    template <class N>
    static char* spell(char* at, N value, bool strict) noexcept {
        if constexpr (std::is_floating_point_v<N>) {
            // JSON has no spelling for these; rapidjson's extension does, and
            // strict documents carry them as strings.
            if (!std::isfinite(value)) {
                const std::string_view text = std::isnan(value) ? "NaN"
                                              : value < 0       ? "-Infinity"
                                                                : "Infinity";
                if (strict)
                    *at++ = '"';
                std::memcpy(at, text.data(), text.size());
                at += text.size();
                if (strict)
                    *at++ = '"';
                return at;
            }
            // Whole numbers of up to five digits (positions on a grid, unit
            // normals, texture borders) print as integers, several times
            // faster: the shortest form is the plain digits there too, as
            // the exponent form is never shorter. -0 keeps its sign.
            if (value > -1e5 && value < 1e5 && value == N(std::int32_t(value)) &&
                (value != 0 || !std::signbit(value))) {
                *at = '-';
                at += value < 0;
                return integerText(at, std::uint32_t(std::abs(std::int32_t(value))));
            }
            return convert_detail::writeShortest(at, value);
        } else {
            return integerText(at, value);
        }
    }

    template <class I>
    static char* integerText(char* at, I value) noexcept {
        if (value >= 0 && value < 10000)
            return convert_detail::writeSmallInteger(at, std::uint32_t(value));
        return std::to_chars(at, at + room, value).ptr;
    }

    template <class N>
    void put(N value) {
        out.commit(spell(out.reserve(room), value, strict));
    }

    // What beginArray(hint), the values (one-line arrays when 'width' > 1)
    // and endArray write, without a level per value: each value with its
    // separator, line break and indentation is written straight into the
    // buffer after one check for room.
    template <class N>
    bool numbers(const N* values, std::size_t count, std::uint32_t width, std::uint32_t hint) {
        if (!open('[', hint, true))
            return false;
        const bool breaks = hint > DataWriter::oneLineHint;
        const std::size_t indent = levels.size() * indentCharCount_;
        // A separator, a line break, the indentation and the bracketed value.
        const std::size_t itemRoom = 2 + indent + width * (room + 1) + 2;
        if (itemRoom > JSONWriteStream::bufferBytes)
            return numbersOneByOne(values, count, width);
        // Vectors of two, three and four and single values get loops of their
        // own, their widths known to the compiler.
        switch (width) {
        case 1:
            return numbersOfWidth<1>(values, count, width, breaks, indent, itemRoom);
        case 2:
            return numbersOfWidth<2>(values, count, width, breaks, indent, itemRoom);
        case 3:
            return numbersOfWidth<3>(values, count, width, breaks, indent, itemRoom);
        case 4:
            return numbersOfWidth<4>(values, count, width, breaks, indent, itemRoom);
        default:
            return numbersOfWidth<0>(values, count, width, breaks, indent, itemRoom);
        }
    }

    // numbers() for items of 'width' values; a 'fixedWidth' other than 0
    // is that width, known to the compiler.
    template <std::uint32_t fixedWidth, class N>
    bool numbersOfWidth(const N* values, std::size_t count, std::uint32_t runtimeWidth, bool breaks,
                        std::size_t indent, std::size_t itemRoom) {
        const std::uint32_t width = fixedWidth ? fixedWidth : runtimeWidth;
        // The loop keeps its state in locals: each store of a character could
        // otherwise change the members, which would be read again per value.
        const bool strictText = strict;
        const char fill = indentChar_;
        const auto lineWidth = std::int64_t(maxWidth);
        std::uint64_t lineFirst = lineStart;
        char* p = out.reserve(itemRoom);
        char* start = p;
        char* last = p + out.room() - itemRoom; // the last place an item fits
        std::uint64_t origin = out.tell();      // the position of 'start'
        // An item starting at or past this offset from 'start' begins a new
        // line: the first item does, and then one past the line's width.
        // Without breaks, none does.
        constexpr std::int64_t far = std::int64_t(1) << 62;
        std::int64_t breakAt = breaks ? -far : far;
        std::uint32_t written = 0;
        for (std::size_t i = 0; i < count; ++i, values += width) {
            if (p > last) {
                out.commit(p);
                p = start = out.reserve(itemRoom);
                last = p + out.room() - itemRoom;
                const std::uint64_t drained = out.tell();
                breakAt -= std::int64_t(drained - origin);
                origin = drained;
            }
            if (written)
                *p++ = ',';
            if (p - start >= breakAt) {
                *p++ = '\n';
                lineFirst = origin + std::uint64_t(p - start);
                breakAt = (p - start) + lineWidth;
                std::memset(p, fill, indent);
                p += indent;
            }
            ++written;
            if (width == 1) {
                p = spell(p, *values, strictText);
            } else {
                *p++ = '[';
                p = spell(p, values[0], strictText);
                for (std::uint32_t c = 1; c < width; ++c) {
                    *p++ = ',';
                    p = spell(p, values[c], strictText);
                }
                *p++ = ']';
            }
        }
        out.commit(p);
        lineStart = lineFirst;
        levels.back().count = written;
        return !out.failed() && close(true);
    }

    // numbers() for values too wide for one reservation.
    template <class N>
    bool numbersOneByOne(const N* values, std::size_t count, std::uint32_t width) {
        for (std::size_t i = 0; i < count; ++i, values += width) {
            beforeValue();
            if (width == 1) {
                put(*values);
                continue;
            }
            out.Put('[');
            put(values[0]);
            for (std::uint32_t c = 1; c < width; ++c) {
                out.Put(',');
                put(values[c]);
            }
            out.Put(']');
        }
        return !out.failed() && close(true);
    }

    json_detail::HostJsonAllocator allocator;
    JSONWriteStream out;
    vector<Level> levels;
    std::uint64_t lineStart = 0;
    std::uint32_t maxWidth;
    bool keyPending = false;
    bool rootDone = false;
    bool strict = false;
};

JSONAttrWriter::JSONAttrWriter(Stream& stream, std::uint32_t maxWidth,
                               DataWriterResolveStringId* resolver)
    : DataWriter(resolver), m_impl(new (guardedAllocate(sizeof(Impl))) Impl(stream, maxWidth)) {}

JSONAttrWriter::~JSONAttrWriter() {
    m_impl->~Impl();
    StdAllocPolicy::deallocateBytes(m_impl);
}

bool JSONAttrWriter::beginObject() {
    return m_impl->open('{', 0, false);
}
bool JSONAttrWriter::endObject() {
    return m_impl->close(false);
}
bool JSONAttrWriter::beginArray(std::uint32_t hint) {
    return m_impl->open('[', hint, true);
}
bool JSONAttrWriter::endArray() {
    return m_impl->close(true);
}
void JSONAttrWriter::setLayout(JSONLayout layout) noexcept {
    m_impl->strict = layout == JSONLayout::list;
}
JSONLayout JSONAttrWriter::layout() const noexcept {
    return m_impl->strict ? JSONLayout::list : JSONLayout::keyed;
}

bool JSONAttrWriter::key(std::string_view text) {
    return m_impl->key(text);
}
bool JSONAttrWriter::writeString(std::string_view text) {
    return m_impl->string(text);
}
bool JSONAttrWriter::writeDouble(double value) {
    return m_impl->number(value);
}
bool JSONAttrWriter::writeFloat(float value) {
    return m_impl->number(value);
}
bool JSONAttrWriter::writeUInt64(std::uint64_t value) {
    return m_impl->number(value);
}
bool JSONAttrWriter::writeInt64(std::int64_t value) {
    return m_impl->number(value);
}
bool JSONAttrWriter::writeUInt32(std::uint32_t value) {
    return m_impl->number(value);
}
bool JSONAttrWriter::writeInt32(std::int32_t value) {
    return m_impl->number(value);
}
bool JSONAttrWriter::writeBool(bool value) {
    return m_impl->literal(value ? "true" : "false");
}
bool JSONAttrWriter::writeNull() {
    return m_impl->literal("null");
}
bool JSONAttrWriter::good() const noexcept {
    return !m_impl->out.failed();
}

template <class N>
bool JSONAttrWriter::writeNumbers(const N* values, std::size_t count, std::uint32_t width,
                                  std::uint32_t hint) {
    return width != 0 && m_impl->numbers(values, count, width, hint);
}

template bool JSONAttrWriter::writeNumbers(const float*, std::size_t, std::uint32_t, std::uint32_t);
template bool JSONAttrWriter::writeNumbers(const double*, std::size_t, std::uint32_t,
                                           std::uint32_t);
template bool JSONAttrWriter::writeNumbers(const std::uint32_t*, std::size_t, std::uint32_t,
                                           std::uint32_t);
template bool JSONAttrWriter::writeNumbers(const std::int32_t*, std::size_t, std::uint32_t,
                                           std::uint32_t);

string jsonQuoted(std::string_view text) {
    string out;
    out.reserve(text.size() + 2);
    StringOut to{out};
    putStrictJson(to, text);
    return out;
}

} // namespace base
