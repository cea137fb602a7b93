// The JSON tokenizer under JSONAttrReader: a buffered stream cut into tokens
// one call at a time. It keeps rapidjson's grammar, error codes and error
// texts (rapidjson 1.1.0 parses only by pushing every event, which cannot
// stop between tokens). Strings are decoded into 'text', numbers are kept
// there as text and converted by the reader on request, commas and colons
// are checked and consumed between tokens.
//
// The input steps are defined here so the reader's fast paths inline them;
// the grammar is in b_json_lexer.cpp, where its steps are declared inline so
// the compiler folds them as it did when reader and tokenizer were one file.
#pragma once

#include <scene_assimp/base/b_json.h>

#include <scene_assimp/base/b_exception.h>

#include <rapidjson/error/error.h>

#include <cstdint>

namespace base::json_detail {

enum class Token : std::uint8_t {
    none,
    beginObject,
    endObject,
    beginArray,
    endArray,
    key,
    string,
    number,
    trueValue,
    falseValue,
    nullValue,
    end,
};

// Where the tokenizer stands; what may come next.
enum class Place : std::uint8_t {
    start,       // the document's value
    objectFirst, // a member name or '}'
    objectNext,  // a member name (after ',')
    memberValue, // a value (the ':' is consumed with the name)
    afterMember, // ',' or '}'
    arrayFirst,  // a value or ']'
    arrayNext,   // a value (after ',')
    afterItem,   // ',' or ']'
    done,        // after the document's value
};

struct BASE_INTERNAL JsonLexer {
    static constexpr std::size_t bufferBytes = 64 * 1024;

    explicit JsonLexer(Stream& s) : stream(s) {
        buffer = static_cast<char*>(guardedAllocate(bufferBytes));
        cursor = end = buffer;
        containers.reserve(32);
    }
    ~JsonLexer() { StdAllocPolicy::deallocateBytes(buffer); }

    // ---- input ----

    bool refill();
    // 0 at the end of the input, as in rapidjson (so a NUL byte ends it too).
    int peek() {
        if (cursor == end && !refill())
            return 0;
        return static_cast<unsigned char>(*cursor);
    }
    void take() { ++cursor; }
    std::size_t tell() const { return std::size_t(consumed + std::uint64_t(cursor - buffer)); }

    [[noreturn]] void fail(rapidjson::ParseErrorCode code, std::size_t offset) {
        throw JSONException(stream.name(), offset, int(code));
    }
    [[noreturn]] void fail(rapidjson::ParseErrorCode code) { fail(code, tell()); }

    void skipWhitespace() {
        for (;;) {
            if (cursor == end && !refill())
                return;
            const char c = *cursor;
            if (c == '\n')
                ++lineNumber;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++cursor;
        }
    }

    // ---- tokens ----

    // Reads the next token into 'token'.
    void lex();

    Token close(Token closing) {
        take();
        containers.pop_back();
        place = containers.empty()  ? Place::done
                : containers.back() ? Place::afterMember
                                    : Place::afterItem;
        return closing;
    }

    Stream& stream;
    char* buffer;
    const char* cursor;
    const char* end;
    std::uint64_t consumed = 0;
    bool eof = false;

    string text;
    vector<bool> containers; // true: object
    Place place = Place::start;
    Token token = Token::none;
    std::uint32_t lineNumber = 1;
    std::uint32_t tokenLine = 1;

private:
    // The steps of lex(), defined (inline) in b_json_lexer.cpp only.
    inline void parseString();
    inline unsigned hex4();
    inline void escape();
    inline void unicodeEscape();
    inline void literal(const char* rest);
    inline void digits();
    inline void parseNumber();
    inline Token value(Place after);
    inline Token open(Place inside, Token opening);
    inline Token memberName();
    inline void comma(int c, rapidjson::ParseErrorCode missing, Place next);
};

} // namespace base::json_detail
