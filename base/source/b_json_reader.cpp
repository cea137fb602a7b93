// The JSON reader: JSONAttrReader's pull interface over the tokenizer of
// b_json_lexer_internal.h, with the fast paths that take numbers and the
// small arrays of vector values where they stand in the buffer.
#include "b_json_lexer_internal.h"

#include "b_string_convert_internal.h"

#include <rapidjson/error/en.h>

#include <sys/mman.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace base {

// ---- Resolvers and defaults -------------------------------------------------------

std::uint32_t DataReaderResolveStringId::resolve(std::string_view, const DataReader&) {
    return noId;
}

IPlugin* DataReaderResolveStringId::plugin(std::uint32_t) {
    return nullptr;
}

namespace {

DataReaderResolveStringId& defaultReaderResolver() {
    static DataReaderResolveStringId resolver;
    return resolver;
}

} // namespace

DataReader::DataReader(DataReaderResolveStringId* resolver)
    : m_resolver(resolver ? resolver : &defaultReaderResolver()) {}

std::uint32_t DataReader::resolveStringId(std::string_view text) {
    return m_resolver->resolve(text, *this);
}

bool DataReader::readFloat(float& value) {
    double d;
    if (!readDouble(d))
        return false;
    value = float(d);
    return true;
}

// ---- JSONException -----------------------------------------------------------------

JSONException::JSONException(std::string_view streamName, std::size_t offset, int code)
    : m_message(format("json parser {}({})| {}", streamName, offset,
                       rapidjson::GetParseError_En(rapidjson::ParseErrorCode(code)))),
      m_offset(offset), m_code(code) {}

// ---- Pull interface ------------------------------------------------------------------

using json_detail::Place;
using json_detail::Token;

namespace {

// The numbers of the array being read, of any number type: one block kept
// between arrays and grown by remapping its pages, never by copying them, so
// each page is touched once (an array of a large mesh is tens of MB). It is
// mapped directly since no heap grows a large block that way.
struct NumberBlock {
    void* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;

    NumberBlock() = default;
    NumberBlock(const NumberBlock&) = delete;
    NumberBlock& operator=(const NumberBlock&) = delete;
    ~NumberBlock() {
        if (data) {
            ASAN_UNPOISON_MEMORY_REGION(data, capacity);
            ::munmap(data, capacity);
        }
    }

    void clear() {
        used = 0;
        ASAN_POISON_MEMORY_REGION(data, capacity);
    }

    // Where the next 'count' numbers go ('used' counts them once written).
    // Under AddressSanitizer only that room is addressable beyond 'used', so
    // a write past it is caught as it would be on the heap.
    template <class N>
    N* room(std::size_t count) {
        if (used + count * sizeof(N) > capacity)
            grow(used + count * sizeof(N));
        char* at = static_cast<char*>(data) + used;
        ASAN_UNPOISON_MEMORY_REGION(at, count * sizeof(N));
        return reinterpret_cast<N*>(at);
    }

    void grow(std::size_t bytes) {
        bytes = std::max({bytes, capacity * 2, std::size_t(1) << 20});
        // The sanitizer's marks stay with the addresses, not the pages.
        ASAN_UNPOISON_MEMORY_REGION(data, capacity);
        void* grown = data ? ::mremap(data, capacity, bytes, MREMAP_MAYMOVE)
                           : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED)
            reportAllocationFailure(bytes);
#ifdef MADV_HUGEPAGE
        ::madvise(grown, bytes, MADV_HUGEPAGE);
#endif
        data = grown;
        capacity = bytes;
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(data) + used, capacity - used);
    }
};

} // namespace

struct BASE_INTERNAL JSONAttrReader::Impl : json_detail::JsonLexer {
    explicit Impl(Stream& s) : JsonLexer(s) {}

    Token next() {
        if (token == Token::none)
            lex();
        return token;
    }

    // Consumes the next token, keeping the reader's own depth and whether a
    // member name waits for its value.
    void consume() {
        switch (token) {
        case Token::beginObject:
        case Token::beginArray:
            ++depth;
            break;
        case Token::endObject:
        case Token::endArray:
            --depth;
            break;
        default:
            break;
        }
        afterKey = token == Token::key;
        token = Token::none;
    }

    bool accept(Token wanted) {
        if (next() != wanted)
            return false;
        consume();
        return true;
    }

    bool skipValue() {
        const Token t = next();
        if (t == Token::none || t == Token::end || t == Token::key || t == Token::endObject ||
            t == Token::endArray)
            return false;
        const std::uint32_t outer = depth;
        consume();
        while (depth > outer) {
            next();
            consume();
        }
        return true;
    }

    // A number beyond its type's range reads as a double parser reads it:
    // too small becomes the nearest value (0 or a denormal), too large for
    // a float becomes infinite; beyond the double range it is an error.
    template <class N>
    N outOfRange(const char* first, const char* last) {
        long double wide = 0;
        const auto w = std::from_chars(first, last, wide);
        if (w.ec == std::errc() && std::fabs(wide) <= std::numeric_limits<double>::max())
            return N(double(wide));
        if (w.ec != std::errc()) {
            const std::string_view digits(first, std::size_t(last - first));
            const std::size_t e = digits.find_first_of("eE");
            if (e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-')
                return N(*first == '-' ? -0.0 : 0.0);
        }
        fail(rapidjson::kParseErrorNumberTooBig);
    }

    // The next token when it is a plain number in an array or a member value
    // whose text lies wholly in the buffer: converted where it stands, with
    // no token and no copy (the bulk arrays of meshes are most of a
    // document). Anything else is left to the tokenizer, with nothing
    // consumed, so its errors and their offsets stay the same.
    template <class N>
    bool quickNumber(N& value) {
        if (token != Token::none)
            return false;
        const char* p = cursor;
        std::uint32_t lines = 0;
        auto blanks = [&] {
            for (; p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'); ++p)
                lines += *p == '\n';
        };
        blanks();
        Place at = place;
        if (at == Place::afterItem) {
            if (p == end || *p != ',')
                return false;
            ++p;
            blanks();
            at = Place::arrayNext;
        }
        if (at != Place::arrayFirst && at != Place::arrayNext && at != Place::memberValue)
            return false;
        const char* first = p;
        N parsed;
        if constexpr (std::is_floating_point_v<N>) {
            p = convert_detail::scanJsonNumber(first, end, parsed);
            if (!p)
                return false;
        } else {
            // An integer ends where from_chars stops, unless a fraction or an
            // exponent follows (no integer then) or a leading zero was taken
            // for the whole number; those, and a text that may go on in the
            // next buffer, are the tokenizer's.
            if (std::is_unsigned_v<N> && p != end && *p == '-')
                return false;
            const char* digits = p + (p != end && *p == '-');
            const std::from_chars_result r = std::from_chars(first, end, parsed);
            if (r.ec != std::errc() || r.ptr == end || *r.ptr == '.' || *r.ptr == 'e' ||
                *r.ptr == 'E' || (*digits == '0' && r.ptr - digits > 1))
                return false;
            p = r.ptr;
        }
        value = parsed;
        cursor = p;
        lineNumber += lines;
        tokenLine = lineNumber;
        place = at == Place::memberValue ? Place::afterMember : Place::afterItem;
        afterKey = false;
        return true;
    }

    // Whether another item of the current array follows for sure (a ','),
    // found without reading it as a token.
    bool itemFollows() {
        if (token != Token::none || place != Place::afterItem)
            return false;
        skipWhitespace();
        return cursor != end && *cursor == ',';
    }

    // '[' or ']' taken where it stands, as lex() and consume() would take
    // it, for the small arrays of vector values; false (nothing consumed)
    // for anything else.
    bool quickOpen() {
        if (token != Token::none || containers.size() >= maxDepth)
            return false;
        skipWhitespace();
        if (place == Place::afterItem) {
            if (cursor == end || *cursor != ',')
                return false;
            const char* p = cursor + 1;
            while (p != end && (*p == ' ' || *p == '\t' || *p == '\r'))
                ++p;
            if (p == end || *p != '[')
                return false;
            cursor = p;
        } else if (place != Place::arrayFirst && place != Place::arrayNext &&
                   place != Place::memberValue) {
            return false;
        }
        if (cursor == end || *cursor != '[')
            return false;
        tokenLine = lineNumber;
        take();
        containers.push_back(false);
        place = Place::arrayFirst;
        ++depth;
        afterKey = false;
        return true;
    }

    bool quickClose() {
        if (token != Token::none || (place != Place::afterItem && place != Place::arrayFirst))
            return false;
        skipWhitespace();
        if (cursor == end || *cursor != ']')
            return false;
        tokenLine = lineNumber;
        close(Token::endArray);
        --depth;
        afterKey = false;
        return true;
    }

    template <class N>
    bool number(N& value) {
        if (quickNumber(value))
            return true;
        if constexpr (std::is_floating_point_v<N>) {
            if (list && next() == Token::string) {
                using limits = std::numeric_limits<N>;
                if (text == "NaN")
                    value = limits::quiet_NaN();
                else if (text == "Infinity" || text == "-Infinity")
                    value = text[0] == '-' ? -limits::infinity() : limits::infinity();
                else
                    return false;
                consume();
                return true;
            }
        }
        if (next() != Token::number)
            return false;
        const char* first = text.data();
        const char* last = first + text.size();
        N parsed;
        std::from_chars_result r;
        if constexpr (std::is_floating_point_v<N>) {
            r = std::from_chars(first, last, parsed);
            if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
                parsed = outOfRange<N>(first, last);
                r.ec = std::errc();
            }
        } else {
            // from_chars takes no sign for unsigned types and would take the
            // leading digits of "1.5"; integers must be the whole text.
            if (std::is_unsigned_v<N> && *first == '-')
                return false;
            r = std::from_chars(first, last, parsed);
        }
        if (r.ec != std::errc() || r.ptr != last)
            return false;
        value = parsed;
        consume();
        return true;
    }

    // readNumbers: an array of 'width'-number values, through the same
    // steps as the single reads, into 'out'.
    template <class N>
    bool numbers(NumberBlock& out, std::uint32_t width) {
        // Integers are read wide and range-checked, as the single reads are.
        using W = std::conditional_t<
            std::is_floating_point_v<N>, N,
            std::conditional_t<std::is_signed_v<N>, std::int64_t, std::uint64_t>>;
        out.clear();
        if (!quickOpen() && !accept(Token::beginArray))
            return false;
        auto item = [&] {
            W value;
            if (!number(value))
                return false;
            if constexpr (!std::is_floating_point_v<N>)
                if (value < W(std::numeric_limits<N>::min()) ||
                    value > W(std::numeric_limits<N>::max()))
                    return false;
            *out.room<N>(1) = N(value);
            out.used += sizeof(N);
            return true;
        };
        for (;;) {
            plainItems<N>(out, width);
            if (quickClose() || (!itemFollows() && accept(Token::endArray)))
                return true;
            if (width == 1) {
                if (!item())
                    return false;
                continue;
            }
            if (!quickOpen() && !accept(Token::beginArray))
                return false;
            for (std::uint32_t c = 0; c < width; ++c)
                if (!item())
                    return false;
            if (!quickClose() && (itemFollows() || !accept(Token::endArray)))
                return false;
        }
    }

    // The items of a number array that are plain (numbers as the single
    // reads take them; blanks, commas and the brackets of items where they
    // belong) and wholly in the buffer, in one tight loop: they are most of
    // a document. It stops before the first other item, with nothing of it
    // consumed, so the steps above take that one with their own errors and
    // offsets.
    template <class N>
    void plainItems(NumberBlock& out, std::uint32_t width) {
        if (token != Token::none || (place != Place::arrayFirst && place != Place::afterItem) ||
            (width > 1 && containers.size() >= maxDepth))
            return;
        const char* p = cursor;
        std::uint32_t lines = 0;
        auto blanks = [&](const char* q) {
            for (; q != end && (*q == ' ' || *q == '\n' || *q == '\t' || *q == '\r'); ++q)
                lines += *q == '\n';
            return q;
        };
        bool comma = place == Place::afterItem;
        bool took = false;
        for (;;) {
            const std::uint32_t linesBefore = lines;
            const char* q = blanks(p);
            if (comma) {
                if (q == end || *q != ',') {
                    lines = linesBefore;
                    break;
                }
                q = blanks(q + 1);
            }
            N* values = out.room<N>(width);
            if (width == 1) {
                q = plainNumber(q, values[0]);
            } else if (q != end && *q == '[') {
                for (std::uint32_t c = 0; q && c < width; ++c) {
                    q = plainNumber(blanks(q + 1), values[c]);
                    if (q) {
                        q = blanks(q);
                        if (q == end || *q != (c + 1 < width ? ',' : ']'))
                            q = nullptr;
                    }
                }
                if (q)
                    ++q;
            } else {
                q = nullptr;
            }
            if (!q) {
                lines = linesBefore;
                break;
            }
            out.used += width * sizeof(N);
            p = q;
            comma = took = true;
        }
        if (!took)
            return;
        cursor = p;
        lineNumber += lines;
        tokenLine = lineNumber;
        place = Place::afterItem;
        afterKey = false;
    }

    // One number of a plain item, or null: what may not read as the single
    // reads read it, may go on after the buffer or is not followed by a blank,
    // a comma or a bracket is left to them.
    template <class N>
    const char* plainNumber(const char* p, N& value) {
        p = numberText(p, value);
        if (!p)
            return nullptr;
        switch (*p) {
        case ' ':
        case '\n':
        case '\t':
        case '\r':
        case ',':
        case ']':
            return p;
        default:
            return nullptr;
        }
    }

    template <class N>
    const char* numberText(const char* p, N& value) {
        if constexpr (std::is_floating_point_v<N>) {
            return convert_detail::scanJsonNumber(p, end, value);
        } else {
            bool negative = false;
            if constexpr (std::is_signed_v<N>) {
                negative = p != end && *p == '-';
                p += negative;
            }
            const char* digits = p;
            std::uint64_t magnitude = 0;
            for (; p != end && unsigned(*p - '0') < 10; ++p)
                magnitude = magnitude * 10 + unsigned(*p - '0');
            // Ten digits hold any 32-bit value without wrapping.
            const auto count = p - digits;
            if (p == end || count == 0 || count > 10 || (*digits == '0' && count > 1) ||
                magnitude > std::uint64_t(std::numeric_limits<N>::max()) + negative)
                return nullptr;
            value = N(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
            return p;
        }
    }

    std::uint32_t depth = 0;
    bool afterKey = false;
    bool list = false;
    NumberBlock block;
};

JSONAttrReader::JSONAttrReader(Stream& stream, DataReaderResolveStringId* resolver)
    : DataReader(resolver), m_impl(new (guardedAllocate(sizeof(Impl))) Impl(stream)) {}

JSONAttrReader::~JSONAttrReader() {
    // Only the bytes up to the current token belong to the document.
    Impl& r = *m_impl;
    const auto ahead = std::int64_t(r.end - r.cursor);
    if (ahead && (r.stream.caps() & capSeek))
        r.stream.setPosition(-ahead, seekCurrent);
    r.~Impl();
    StdAllocPolicy::deallocateBytes(m_impl);
}

const char* JSONAttrReader::streamName() const {
    return m_impl->stream.name();
}

bool JSONAttrReader::beginObject() {
    return m_impl->accept(Token::beginObject);
}
bool JSONAttrReader::endObject() {
    return m_impl->accept(Token::endObject);
}
bool JSONAttrReader::beginArray() {
    return m_impl->quickOpen() || m_impl->accept(Token::beginArray);
}
bool JSONAttrReader::endArray() {
    return m_impl->quickClose() || (!m_impl->itemFollows() && m_impl->accept(Token::endArray));
}

bool JSONAttrReader::key(std::string_view& text) {
    if (m_impl->next() != Token::key)
        return false;
    text = m_impl->text;
    m_impl->consume();
    return true;
}

bool JSONAttrReader::readString(string& text) {
    if (m_impl->next() != Token::string)
        return false;
    text = m_impl->text;
    m_impl->consume();
    return true;
}

bool JSONAttrReader::readDouble(double& value) {
    return m_impl->number(value);
}
bool JSONAttrReader::readFloat(float& value) {
    return m_impl->number(value);
}
bool JSONAttrReader::readInt64(std::int64_t& value) {
    return m_impl->number(value);
}
bool JSONAttrReader::readUInt64(std::uint64_t& value) {
    return m_impl->number(value);
}

bool JSONAttrReader::readBool(bool& value) {
    const Token t = m_impl->next();
    if (t != Token::trueValue && t != Token::falseValue)
        return false;
    value = t == Token::trueValue;
    m_impl->consume();
    return true;
}

bool JSONAttrReader::readNull() {
    return m_impl->accept(Token::nullValue);
}

std::uint32_t JSONAttrReader::line() const {
    return m_impl->token == Token::none ? m_impl->lineNumber : m_impl->tokenLine;
}

bool JSONAttrReader::skipValue() {
    return m_impl->skipValue();
}

std::uint32_t JSONAttrReader::depth() const {
    return m_impl->depth;
}

void JSONAttrReader::skipRest(std::uint32_t depth) {
    Impl& r = *m_impl;
    while (r.depth > depth) {
        r.next();
        r.consume();
    }
    if (r.depth == depth && r.afterKey)
        r.skipValue();
}

bool JSONAttrReader::atEnd() {
    return m_impl->next() == Token::end;
}

bool JSONAttrReader::objectFollows() {
    return m_impl->next() == Token::beginObject;
}

template <class N>
bool JSONAttrReader::readNumbers(std::span<const N>& numbers, std::uint32_t width) {
    NumberBlock& block = m_impl->block;
    if (!m_impl->numbers<N>(block, width))
        return false;
    numbers = {static_cast<const N*>(block.data), block.used / sizeof(N)};
    return true;
}

template bool JSONAttrReader::readNumbers(std::span<const float>&, std::uint32_t);
template bool JSONAttrReader::readNumbers(std::span<const double>&, std::uint32_t);
template bool JSONAttrReader::readNumbers(std::span<const std::uint32_t>&, std::uint32_t);
template bool JSONAttrReader::readNumbers(std::span<const std::int32_t>&, std::uint32_t);

void JSONAttrReader::setLayout(JSONLayout layout) noexcept {
    m_impl->list = layout == JSONLayout::list;
}
JSONLayout JSONAttrReader::layout() const noexcept {
    return m_impl->list ? JSONLayout::list : JSONLayout::keyed;
}

} // namespace base
