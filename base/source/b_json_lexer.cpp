// The grammar of the JSON tokenizer: strings with their escapes, numbers
// kept as checked text, literals, and the places between tokens.
#include "b_json_lexer_internal.h"

namespace base::json_detail {

namespace {

constexpr bool isDigit(int c) noexcept {
    return c >= '0' && c <= '9';
}

// Answers -1 for anything that is not a hex digit, so hex4 can reject it.
int hexValue(int c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Writes 1 to 4 bytes depending on the range. unicodeEscape never passes a value above 0x10FFFF.
void appendUtf8(string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

// consumed adds up the sizes of earlier buffers, so a count can run across refills. The first
// empty read sets eof, and later calls answer false without reading again.
bool JsonLexer::refill() {
    if (eof)
        return false;
    consumed += std::uint64_t(end - buffer);
    const std::uint64_t got = stream.read(buffer, bufferBytes);
    cursor = buffer;
    end = buffer + got;
    if (!got)
        eof = true;
    return got != 0;
}

// ---- strings ------------------------------------------------------------------------

inline void JsonLexer::parseString() {
    // Runs are appended whole. A run that stops at the buffer end loops back to refill, so a
    // string may span buffers. A NUL reports a missing quotation mark. Any other control character
    // below 0x20 reports an invalid encoding.
    text.clear();
    take(); // '"'
    for (;;) {
        if (cursor == end && !refill())
            fail(rapidjson::kParseErrorStringMissQuotationMark);
        // The run up to the next quote, escape or control character.
        const char* run = cursor;
        while (cursor != end) {
            const auto c = static_cast<unsigned char>(*cursor);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++cursor;
        }
        text.append(run, std::size_t(cursor - run));
        if (cursor == end)
            continue;
        const auto c = static_cast<unsigned char>(*cursor);
        if (c == '"') {
            take();
            return;
        }
        if (c == '\\') {
            escape();
            continue;
        }
        fail(c == 0 ? rapidjson::kParseErrorStringMissQuotationMark
                    : rapidjson::kParseErrorStringInvalidEncoding);
    }
}

// The most significant digit comes first: "00e9" gives 0xE9.
inline unsigned JsonLexer::hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(peek());
        if (digit < 0)
            fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex);
        take();
        value = value << 4 | unsigned(digit);
    }
    return value;
}

inline void JsonLexer::escape() {
    // The position is taken before the backslash, so an invalid escape is reported at its start.
    const std::size_t at = tell();
    take(); // '\'
    char plain = 0;
    switch (peek()) {
    case '"':
        plain = '"';
        break;
    case '\\':
        plain = '\\';
        break;
    case '/':
        plain = '/';
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u':
        // The 'u' case consumes its own letter and returns before the shared take below.
        take();
        unicodeEscape();
        return;
    default:
        fail(rapidjson::kParseErrorStringEscapeInvalid, at);
    }
    take();
    text += plain;
}

// The four hex digits after "\u", with the low half of a surrogate pair.
inline void JsonLexer::unicodeEscape() {
    std::uint32_t cp = hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (peek() != '\\')
            fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
        take();
        if (peek() != 'u')
            fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
        take();
        const std::uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF)
            fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
    }
    // The writer's spelling of a byte outside valid UTF-8 (either layout).
    if (cp >= 0x80 && cp <= 0xFF)
        text += char(cp);
    else
        appendUtf8(text, cp);
}

// ---- literals and numbers -----------------------------------------------------------

inline void JsonLexer::literal(const char* rest) {
    // Callers pass the whole word, so the first character is checked too.
    for (; *rest; ++rest) {
        if (peek() != *rest)
            fail(rapidjson::kParseErrorValueInvalid);
        take();
    }
}

// The inner loop stops at the buffer end. The outer loop then checks the next character through
// peek and continues.
inline void JsonLexer::digits() {
    // Runs within the buffer go in one append.
    while (isDigit(peek())) {
        const char* run = cursor;
        while (cursor != end && isDigit(*cursor))
            ++cursor;
        text.append(run, std::size_t(cursor - run));
    }
}

// The number's text, checked against the grammar (and NaN / Infinity).
inline void JsonLexer::parseNumber() {
    // The text is normalized: the exponent is always 'e', both "Inf" and "Infinity" are stored as
    // "Infinity", and a leading '-' is kept. Example: "-1.5E+3" is stored as "-1.5e+3". A leading
    // zero takes no more digits, so "012" stops after "0".
    text.clear();
    if (peek() == '-') {
        text += '-';
        take();
    }
    int c = peek();
    if (c == 'N' || c == 'I') {
        if (c == 'N') {
            literal("NaN");
            text += "NaN";
        } else {
            // "Inf" is accepted alone. Once an 'i' follows, the rest of "inity" is required.
            literal("Inf");
            text += "Infinity";
            if (peek() == 'i')
                literal("inity");
        }
        return;
    }
    if (c == '0') {
        text += '0';
        take();
    } else if (isDigit(c)) {
        digits();
    } else {
        fail(rapidjson::kParseErrorValueInvalid);
    }
    if (peek() == '.') {
        text += '.';
        take();
        if (!isDigit(peek()))
            fail(rapidjson::kParseErrorNumberMissFraction);
        digits();
    }
    c = peek();
    if (c == 'e' || c == 'E') {
        text += 'e';
        take();
        c = peek();
        if (c == '+' || c == '-') {
            text += char(c);
            take();
        }
        if (!isDigit(peek()))
            fail(rapidjson::kParseErrorNumberMissExponent);
        digits();
    }
}

// ---- places between tokens ----------------------------------------------------------

inline Token JsonLexer::value(Place after) {
    switch (peek()) {
    case '{':
        return open(Place::objectFirst, Token::beginObject);
    case '[':
        return open(Place::arrayFirst, Token::beginArray);
    case '"':
        parseString();
        place = after;
        return Token::string;
    case 't':
        literal("true");
        place = after;
        return Token::trueValue;
    case 'f':
        literal("false");
        place = after;
        return Token::falseValue;
    case 'n':
        literal("null");
        place = after;
        return Token::nullValue;
    // Any other character goes to parseNumber, which reports an invalid value when it is not the
    // start of a number.
    default:
        parseNumber();
        place = after;
        return Token::number;
    }
}

inline Token JsonLexer::open(Place inside, Token opening) {
    // The depth limit is checked before the bracket is taken. 'containers' records true for an
    // object and false for an array.
    if (containers.size() >= JSONAttrReader::maxDepth)
        fail(rapidjson::kParseErrorTermination);
    take();
    containers.push_back(opening == Token::beginObject);
    place = inside;
    return opening;
}

inline Token JsonLexer::memberName() {
    // Whitespace before the colon is skipped here. The value after it is reached by the next lex.
    parseString();
    skipWhitespace();
    if (peek() != ':')
        fail(rapidjson::kParseErrorObjectMissColon);
    take();
    place = Place::memberValue;
    return Token::key;
}

// The ',' between members or items, and the place after it.
inline void JsonLexer::comma(int c, rapidjson::ParseErrorCode missing, Place next) {
    // The missing code passed in picks the error that names the right closing bracket.
    if (c != ',')
        fail(missing);
    take();
    place = next;
}

void JsonLexer::lex() {
    skipWhitespace();
    // tokenLine is the line where the token starts, after leading whitespace.
    tokenLine = lineNumber;
    const int c = peek();
    switch (place) {
    case Place::start:
        if (!c)
            fail(rapidjson::kParseErrorDocumentEmpty);
        token = value(Place::done);
        return;
    case Place::done:
        token = Token::end;
        return;
    case Place::objectFirst:
        if (c == '}') {
            token = close(Token::endObject);
            return;
        }
        [[fallthrough]];
    case Place::objectNext:
        // After a comma a name is required, so a trailing comma in "{"a":1,}" reports a missing
        // name.
        if (c != '"')
            fail(rapidjson::kParseErrorObjectMissName);
        token = memberName();
        return;
    case Place::memberValue:
        token = value(Place::afterMember);
        return;
    case Place::afterMember:
        if (c == '}') {
            token = close(Token::endObject);
            return;
        }
        comma(c, rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, Place::objectNext);
        // After a comma the next token is read at once, so a comma never becomes a token of its
        // own.
        lex();
        return;
    case Place::arrayFirst:
        if (c == ']') {
            token = close(Token::endArray);
            return;
        }
        token = value(Place::afterItem);
        return;
    case Place::arrayNext:
        // A ']' right after a comma, as in "[1,]", is rejected.
        if (c == ']')
            fail(rapidjson::kParseErrorValueInvalid);
        token = value(Place::afterItem);
        return;
    case Place::afterItem:
        if (c == ']') {
            token = close(Token::endArray);
            return;
        }
        comma(c, rapidjson::kParseErrorArrayMissCommaOrSquareBracket, Place::arrayNext);
        lex();
        return;
    }
}

} // namespace base::json_detail
