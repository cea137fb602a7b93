// The JSON form: layout, numbers, every value type both ways, map keys and
// their messages, syntax errors.
#include "json_helpers.h"
#include "test_streams.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <span>

using namespace base_tests;

namespace {

// ---- layout ---------------------------------------------------------------------

struct LayoutCase {
    // Shown through SCOPED_TRACE when a case fails.
    const char* name;
    // The calls made on a fresh writer. Several calls are chained with the comma operator.
    std::function<void(DataWriter&)> script;
    // The exact text the writer must produce.
    const char* expected;
};

// Writes 0, 100, 200, and so on, giving arrays long enough to wrap.
void numbers(DataWriter& w, int count) {
    for (int i = 0; i < count; ++i)
        w.writeInt32(i * 100);
}

// Each script runs against a writer of width 12. The argument of beginArray is only a hint for the
// count: a hint of 0 with two items, or of 9 with none, still gives valid text, but the line
// breaking differs, as HintZeroWithItems shows.
const LayoutCase kLayouts[] = {
    {"EmptyObject", [](DataWriter& w) { w.beginObject(), w.endObject(); }, "{}"},
    {"ShortArrayInObject",
     [](DataWriter& w) {
         // A short numeric array that fits the width stays on the key's line.
         w.beginObject(), w.key("v^vec3f"), w.beginArray(3);
         w.writeFloat(1), w.writeFloat(0.5f), w.writeFloat(-2);
         w.endArray(), w.key("n"), w.writeInt32(-7), w.endObject();
     },
     "{\n\t\"v^vec3f\": [1,0.5,-2],\n\t\"n\": -7\n}"},
    {"NestedObjects",
     [](DataWriter& w) {
         w.beginObject(), w.key("a"), w.beginObject(), w.key("b"), w.writeBool(true), w.endObject(),
             w.key("c"), w.beginObject(), w.endObject(), w.endObject();
     },
     "{\n\t\"a\": {\n\t\t\"b\": true\n\t},\n\t\"c\": {}\n}"},
    {"WrappedAtWidth", [](DataWriter& w) { w.beginArray(7), numbers(w, 7), w.endArray(); },
     "[\n\t0,100,200,300,\n\t400,500,600\n]"},
    {"HintZeroWithItems", [](DataWriter& w) { w.beginArray(0), numbers(w, 2), w.endArray(); },
     "[0,100\n]"},
    {"HintZeroEmpty", [](DataWriter& w) { w.beginArray(0), w.endArray(); }, "[]"},
    {"LongHintEmpty", [](DataWriter& w) { w.beginArray(9), w.endArray(); }, "[]"},
    {"StringsEscaped",
     [](DataWriter& w) {
         w.beginArray(2), w.writeString("a\"b\\c\n\x01"), w.writeNull(), w.endArray();
     },
     "[\"a\\\"b\\\\c\\n\\u0001\",null]"},
    {"BackslashAloneEscaped",
     [](DataWriter& w) { w.beginArray(1), w.writeString("C:\\d"), w.endArray(); },
     "[\"C:\\\\d\"]"}};

TEST(JsonLayout, WriterFollowsTheLayoutRules) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        Stream stream = memoryStream();
        {
            // Width 12 is small enough that the seven numbers of WrappedAtWidth break onto two
            // lines.
            JSONAttrWriter writer(stream, 12);
            c.script(writer);
        }
        EXPECT_EQ(textOf(stream), c.expected);
    }
}

TEST(JsonWriter, RefusesCallsThatBreakTheDocument) {
    Stream stream = memoryStream();
    JSONAttrWriter writer(stream);
    // An end with nothing open is refused.
    EXPECT_FALSE(writer.endObject());
    ASSERT_TRUE(writer.beginObject());
    EXPECT_FALSE(writer.writeInt32(1)); // a member needs its name first
    // An endArray inside an object is refused.
    EXPECT_FALSE(writer.endArray());
    ASSERT_TRUE(writer.key("k"));
    // A second name before the first member has its value is refused.
    EXPECT_FALSE(writer.key("again"));
    // The object cannot close while a name waits for its value.
    EXPECT_FALSE(writer.endObject());
    ASSERT_TRUE(writer.writeInt32(1));
    ASSERT_TRUE(writer.endObject());
    EXPECT_FALSE(writer.beginObject()); // one root per document
    // The refused calls left nothing in the text.
    EXPECT_EQ(textOf(stream), "{\n\t\"k\": 1\n}");
}

// Arrays of numbers take a bulk path: the text must be what the writer makes
// value by value, and must read back across the reader's 64 KiB buffer.
TEST(JsonWriter, NumberArraysWriteAsValueByValueAndReadBack) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Includes negative zero, the smallest denormal, 2^24 and both infinities, where the number
    // spelling takes special turns.
    const float specials[] = {0.1f, -0.0f, 1e30f, 16777216.0f, 99999.0f, 1e-45f, inf, -inf};
    TypedVectorAttribute<vec3f> vectors;
    TypedVectorAttribute<quatf> rotations; // written w first: value by value
    TypedVectorAttribute<std::uint32_t> indices;
    TypedVectorAttribute<double> doubles;
    // Every 97th item takes the next of the eight specials: i = 0 gives 0.1, i = 97 gives -0.0,
    // and i = 194 gives 1e30f. The other items are sevenths.
    for (int i = 0; i < 12000; ++i) {
        const float f = i % 97 ? float(i) / 7.0f : specials[i / 97 % 8];
        vectors.items().push_back({f, -f, float(i)});
        rotations.items().push_back(quatf{f, 1, 2, 3});
        indices.items().push_back(std::uint32_t(i) * 40503u);
        doubles.items().push_back(double(f) / 3);
    }
    const Attribute* const all[] = {&vectors, &rotations, &indices, &doubles};
    // Values too wide for one reservation of the buffer (each takes up to 33
    // bytes), four of them from the vectors' floats.
    constexpr std::uint32_t wide = JSONWriteStream::bufferBytes / 32 + 1;
    // The 4 * wide raw floats must lie within the 3 * 12000 floats that the vectors hold.
    static_assert(4 * wide <= 3 * 12000);
    // The binary form of an attribute, used to compare values bit for bit, so that -0 and 0
    // differ.
    auto binaryOf = [](const Attribute& a) {
        Stream stream = memoryStream();
        EXPECT_TRUE(a.write(stream));
        return textOf(stream);
    };
    // Both layouts must give the same text from both paths.
    for (const JSONLayout layout : {JSONLayout::keyed, JSONLayout::list}) {
        auto write = [&](auto script) {
            Stream stream = memoryStream();
            {
                JSONAttrWriter writer(stream, 120);
                writer.setLayout(layout);
                writer.beginArray(4);
                script(writer);
                writer.endArray();
            }
            return textOf(stream);
        };
        // The four attributes, then four groups of wide floats each, taken one after another from
        // the vectors' storage.
        const string bulk = write([&](JSONAttrWriter& w) {
            for (const Attribute* a : all)
                ASSERT_TRUE(a->write(w));
            ASSERT_TRUE(w.writeNumbers(&vectors.items()[0].x, 4, wide, 4));
        });
        // The same document built value by value. The rotations use their own write, which already
        // goes value by value.
        const string single = write([&](JSONAttrWriter& w) {
            w.beginArray(std::uint32_t(vectors.items().size()));
            for (const vec3f& v : vectors.items())
                w.beginArray(3), w.writeFloat(v.x), w.writeFloat(v.y), w.writeFloat(v.z),
                    w.endArray();
            w.endArray();
            ASSERT_TRUE(rotations.write(w));
            w.beginArray(std::uint32_t(indices.items().size()));
            for (std::uint32_t i : indices.items())
                w.writeUInt32(i);
            w.endArray(), w.beginArray(std::uint32_t(doubles.items().size()));
            for (double d : doubles.items())
                w.writeDouble(d);
            w.endArray(), w.beginArray(4);
            // Index i opens a group when i % wide is 0 and closes it at wide - 1. This mirrors the
            // four groups given to writeNumbers.
            for (std::uint32_t i = 0; i < 4 * wide; ++i) {
                if (i % wide == 0)
                    w.beginArray(3);
                w.writeFloat((&vectors.items()[0].x)[i]);
                if (i % wide == wide - 1)
                    w.endArray();
            }
            w.endArray();
        });
        // Both paths must produce identical text, byte for byte.
        EXPECT_EQ(bulk, single);

        // Read back bit for bit: the binary forms of the values are equal.
        Stream stream = streamOf(bulk);
        JSONAttrReader reader(stream);
        reader.setLayout(layout);
        ASSERT_TRUE(reader.beginArray());
        for (const Attribute* a : all) {
            // A fresh attribute of the same type, made from its type name.
            std::unique_ptr<Attribute> back(attribFactory().create(a->typeName()));
            ASSERT_TRUE(back->read(reader)) << a->typeName().c_str();
            EXPECT_EQ(binaryOf(*back), binaryOf(*a)) << a->typeName().c_str();
        }
        // The fifth item, the raw groups, has no attribute to read into, so it is skipped.
        ASSERT_TRUE(reader.skipValue());
        ASSERT_TRUE(reader.endArray());
        EXPECT_TRUE(reader.atEnd());
        // Lines count from 1, so after the whole document the line is one more than the number of
        // newlines.
        EXPECT_EQ(reader.line(), std::uint32_t(std::count(bulk.begin(), bulk.end(), '\n')) + 1);
    }
}

// ---- numbers ----------------------------------------------------------------------

// The shortest text that reads back exactly, in to_chars' layout, where the
// layout turns (fixed against scientific, whole numbers beyond the digits,
// the ends of the range): value by value and through the bulk array path.
template <class N, class Bits>
void expectExactNumber(N value, const char* text) {
    SCOPED_TRACE(text);
    // singleBack starts at 7, so a read that stores nothing cannot pass.
    TypedAttribute<N> single(value), singleBack(N(7));
    EXPECT_EQ(toJson(single), text);
    ASSERT_TRUE(fromJson(singleBack, toJson(single)));
    // The comparison works on bits, so -0 against 0 and the last bit of the mantissa both count.
    EXPECT_EQ(std::bit_cast<Bits>(singleBack.value()), std::bit_cast<Bits>(value));
    TypedVectorAttribute<N> items, itemsBack;
    items.items() = {value};
    // Inside an array, through the bulk path, the spelling must be the same.
    EXPECT_EQ(toJson(items), string("[") + text + "]");
    ASSERT_TRUE(fromJson(itemsBack, toJson(items)));
    ASSERT_EQ(itemsBack.size(), 1u);
    EXPECT_EQ(std::bit_cast<Bits>(itemsBack.items()[0]), std::bit_cast<Bits>(value));
}

TEST(JsonNumbers, PrintShortestAndReadBackExactly) {
    // Exponents are written with a sign and at least two digits, as in 1e-04.
    constexpr float inf = std::numeric_limits<float>::infinity();
    // clang-format off
    const std::pair<float, const char*> floats[] = {
        {0.1f, "0.1"}, {1.0f, "1"}, {0.0f, "0"}, {-0.0f, "-0"}, {-2.5f, "-2.5"},
        {0.001f, "0.001"}, // as long as 1e-03: fixed wins
        {1e-4f, "1e-04"}, {1.5e-4f, "0.00015"}, {123456.5f, "123456.5"},
        {123456792.0f, "123456792"}, // the exact whole number, not ...790
        {1e9f, "1e+09"}, {1.5e10f, "1.5e+10"}, {1e30f, "1e+30"}, {16777216.0f, "16777216"},
        {3.4028235e38f, "3.4028235e+38"}, {1e-45f, "1e-45"}, {inf, "Infinity"},
        {-inf, "-Infinity"}};
    const std::pair<double, const char*> doubles[] = {
        {0.1, "0.1"}, {0.3, "0.3"}, {1.0 / 3, "0.3333333333333333"}, {1e23, "1e+23"},
        {9007199254740994.0, "9007199254740994"},
        {123456789012345683968.0, "123456789012345683968"}, // beyond 64 bits
        {-1e-310, "-1e-310"}, {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {-2.5e-100, "-2.5e-100"}};
    // clang-format on
    for (auto [value, text] : floats)
        expectExactNumber<float, std::uint32_t>(value, text);
    for (auto [value, text] : doubles)
        expectExactNumber<double, std::uint64_t>(value, text);
    // Integers at the ends of their range are written in full.
    EXPECT_EQ(toJson(TypedAttribute<std::int64_t>(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(toJson(TypedAttribute<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709551615");
    // A TimeCode is written as a plain integer.
    EXPECT_EQ(toJson(TypedAttribute<TimeCode>(TimeCode(-46186158000))), "-46186158000");

    // NaN is written as a bare word and read back as NaN.
    EXPECT_EQ(toJson(TypedAttribute<float>(std::numeric_limits<float>::quiet_NaN())), "NaN");
    TypedAttribute<float> nan;
    ASSERT_TRUE(fromJson(nan, "NaN"));
    EXPECT_TRUE(std::isnan(nan.value()));
}

// The items of an array as written, one blank after each.
string writtenItems(const Attribute& attribute) {
    // Keeps the numbers only: brackets, tabs and newlines are dropped and commas become blanks.
    // For example, "[1,\n\t2]" gives "1 2".
    string text;
    for (char c : toJson(attribute))
        if (c == ',')
            text += ' ';
        else if (c != '[' && c != ']' && c != '\t' && c != '\n')
            text += c;
    // The blank after the last item matches charsItems.
    return text + ' ';
}

// The same items as to_chars spells them.
template <class N>
string charsItems(const vector<N>& items) {
    string text;
    // 32 bytes hold the longest shortest spelling of a float or a double.
    char buffer[32];
    for (const N& value : items) {
        // The shortest round-trip spelling that std::to_chars gives by default.
        text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
        text += ' ';
    }
    return text;
}

template <class N>
void expectSpelledAsToChars(const vector<N>& values) {
    TypedVectorAttribute<N> items;
    items.items() = values;
    EXPECT_EQ(writtenItems(items), charsItems(values));
}

TEST(JsonNumbers, ArraysPrintAsTheShortestFormDoes) {
    // Whole numbers around the border of five digits, where the exponent
    // form becomes the shorter one, and every whole number below it.
    vector<float> floats;
    vector<double> doubles;
    // 200005 whole numbers, from -100002 to 100002.
    for (int i = -100002; i <= 100002; ++i) {
        floats.push_back(float(i));
        doubles.push_back(double(i));
    }
    // Powers of ten, a half, -0 and 2^31, each stored as both float and double.
    for (double d : {1e5, 1e6, 123456.0, 16777216.0, 99999.5, -0.0, 2147483648.0}) {
        floats.push_back(float(d));
        doubles.push_back(d);
    }
    expectSpelledAsToChars(floats);
    expectSpelledAsToChars(doubles);

    // Floats of the fixed range [0.001, 2^24), which have a path of their
    // own: a spread of bit patterns, every neighbour of its ends, of 1 and of
    // 10^n, powers of two (closer below), one to nine digits, trailing zeros.
    floats.clear();
    // Bit patterns spaced 2999 apart across the range given above.
    for (std::uint32_t bits = 0x3A000000; bits < 0x4C000000; bits += 2999)
        floats.push_back(std::bit_cast<float>(bits));
    // For each edge, 40 steps up, 40 steps toward zero and the negatives of the upward steps,
    // which makes 120 values per edge.
    for (float edge : {0.001f, 0.01f, 0.1f, 1.0f, 10.0f, 1e5f, 1e7f, 16777216.0f, 8388608.0f})
        for (float f = edge, down = edge, i = 0; i < 40; ++i) {
            f = std::nextafter(f, 1e30f);
            down = std::nextafter(down, 0.0f);
            floats.insert(floats.end(), {f, down, -f});
        }
    // 2^-10 through 2^24.
    for (int e = -10; e <= 24; ++e)
        floats.push_back(std::ldexp(1.0f, e));
    for (float f : {0.5f, 0.25f, 0.125f, 0.1f, 0.12f, 0.123456789f, 1.5f, 12.75f, 123.456f,
                    1234567.5f, 9999999.5f, 0.099999994f, 0.9999999f, 0.0011f, 0.00999f})
        floats.insert(floats.end(), {f, -f});
    expectSpelledAsToChars(floats);

    // Integers around the lengths of the short path (below 10^4) and beyond.
    vector<std::uint32_t> unsignedItems;
    vector<std::int32_t> signedItems;
    // A step of 1 below 120 and above 9980, and of 37 between them: 0 to 119, then 120, 157, and
    // so on.
    for (std::uint32_t i = 0; i <= 10001; i += i < 120 || i > 9980 ? 1 : 37)
        unsignedItems.push_back(i);
    for (std::uint32_t big : {99999u, 100000u, 4294967295u})
        unsignedItems.push_back(big);
    for (std::uint32_t u : unsignedItems)
        signedItems.insert(signedItems.end(), {std::int32_t(u), -std::int32_t(u % 2147483647)});
    // Added separately, since no negation above can reach it.
    signedItems.push_back(std::numeric_limits<std::int32_t>::min());
    expectSpelledAsToChars(unsignedItems);
    expectSpelledAsToChars(signedItems);
}

// Beyond a type's range a number reads as a double parser reads it: too
// small is the nearest value, too large for a float is infinite; beyond the
// double range it is a syntax error, not a silently dropped value.
TEST(JsonNumbers, FloatingValuesOutOfRangeReadAsTheNearest) {
    struct Row {
        const char* text;
        double asDouble, asFloat;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1e-50 is below float's smallest denormal, so it becomes a float of 0 with its sign kept.
    // 1e-310 is a double denormal. 1e39 exceeds float's maximum, so it becomes infinity.
    const Row rows[] = {{"1e-50", 1e-50, 0.0},   {"-1e-50", -1e-50, -0.0}, {"1e-400", 0.0, 0.0},
                        {"-1e-400", -0.0, -0.0}, {"1e-310", 1e-310, 0.0},  {"1e-5000", 0.0, 0.0},
                        {"1e39", 1e39, inf},     {"1.5e300", 1.5e300, inf}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TypedAttribute<double> d(9);
        TypedAttribute<float> f(9);
        ASSERT_TRUE(fromJson(d, row.text));
        ASSERT_TRUE(fromJson(f, row.text));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(d.value()),
                  std::bit_cast<std::uint64_t>(row.asDouble));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f.value()),
                  std::bit_cast<std::uint32_t>(float(row.asFloat)));
    }
    // Beyond the double range the read throws, and the attribute keeps 9.
    for (const char* text : {"1e400", "-1e400", "1e5000"}) {
        TypedAttribute<double> d(9);
        EXPECT_THROW(fromJson(d, text), JSONException) << text;
        EXPECT_EQ(d.value(), 9);
    }
}

// Texts another writer may produce: long digits, large exponents, and the
// decimal that lies within an ulp of a midpoint between two floats (the
// double nearest to it is the midpoint itself: rounding twice goes wrong).
TEST(JsonNumbers, BulkReadsAsFromChars) {
    // Includes a 30-digit decimal near a float midpoint, an integer past 64 bits and an underflow
    // to zero.
    for (const char* text : {"1.00000005960464477539062500001", "1.0000000596046448", "0.1e-30",
                             "12345678901234567890123", "-7e22", "1e-400", "0"}) {
        SCOPED_TRACE(text);
        Stream stream = streamOf(string("[") + text + "]");
        JSONAttrReader reader(stream);
        std::span<const float> numbers;
        // Width 1: each item of the array is a single number.
        ASSERT_TRUE(reader.readNumbers(numbers, 1));
        // from_chars leaves its output unassigned when the text is out of range, so in that case
        // the expectation is this 0.
        float expected = 0;
        std::from_chars(text, text + std::strlen(text), expected);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(numbers[0]), std::bit_cast<std::uint32_t>(expected));
    }
}

// Decimals of up to 16 digits next to the midpoints between two floats,
// where a float read through a double can round the wrong way, and plain
// short decimals: a bulk read gives from_chars' value for each.
TEST(JsonNumbers, DecimalsNearFloatMidpointsReadAsFromChars) {
    // A fixed seed makes the 40000 texts the same on every run.
    std::mt19937 random(31);
    vector<string> texts;
    for (int i = 0; i < 20000; ++i) {
        const float f = std::bit_cast<float>(std::uint32_t(random() % 0x7F000000u));
        // The exact midpoint between f and the next float up is representable as a double.
        const double mid = (double(f) + double(std::nextafter(f, 1e30f))) / 2;
        char text[40];
        // 15 or 16 significant digits, in turn, give a decimal close to, but not at, the midpoint.
        std::snprintf(text, sizeof text, "%.*g", 15 + i % 2, mid);
        texts.emplace_back(text);
        // An optional minus on every third text, an integer part below 1000 and a zero-padded
        // fraction of 1 to 6 digits.
        std::snprintf(text, sizeof text, "%s%u.%0*u", i % 3 ? "" : "-", unsigned(random() % 1000),
                      1 + i % 6, unsigned(random() % 1000000) % unsigned(std::pow(10, 1 + i % 6)));
        texts.emplace_back(text);
    }
    string array = "[";
    for (const string& text : texts)
        array += text + ",";
    // Turns the last comma into the closing bracket.
    array.back() = ']';
    Stream stream = streamOf(array);
    JSONAttrReader reader(stream);
    std::span<const float> numbers;
    ASSERT_TRUE(reader.readNumbers(numbers, 1));
    ASSERT_EQ(numbers.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        float expected = 0;
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(numbers[i]), std::bit_cast<std::uint32_t>(expected))
            << texts[i];
    }
}

// Bulk arrays keep the single reads' rules: integers in the type's range,
// every value of its full width, nothing but numbers.
TEST(JsonNumbers, BulkArraysReadAsTheSingleReads) {
    struct Row {
        const char* text;
        // The number of numbers in each item. Width 2 means an array of pairs.
        std::uint32_t width;
        // Whether a read as uint32_t and as int32_t is expected to succeed.
        bool unsignedOk, signedOk;
    };
    // "[1e2]" is refused for integers even though its value is whole. "[]" is accepted at any
    // width.
    for (const Row& row : std::initializer_list<Row>{
             {"[4294967295, 0]", 1, true, false},
             {"[4294967296]", 1, false, false},
             {"[-2147483648]", 1, false, true},
             {"[-2147483649]", 1, false, false},
             {"[1.5]", 1, false, false},
             {"[1e2]", 1, false, false},
             {"[[1,2],[3,4]]", 2, true, true},
             {"[[1,2],[3]]", 2, false, false},
             {"[[1,2],[3,4,5]]", 2, false, false},
             {"[1,\"2\"]", 1, false, false},
             {"[]", 3, true, true},
         }) {
        SCOPED_TRACE(row.text);
        auto reads = [&](auto type) {
            Stream stream = streamOf(row.text);
            JSONAttrReader reader(stream);
            std::span<const decltype(type)> numbers;
            return reader.readNumbers(numbers, row.width);
        };
        EXPECT_EQ(reads(std::uint32_t()), row.unsignedOk);
        EXPECT_EQ(reads(std::int32_t()), row.signedOk);
    }
}

// What a bulk read makes of a text, against the single reads of the same
// items: the result, the values bit for bit, the error and the line after.
struct BulkOutcome {
    bool read = false;
    vector<std::uint64_t> bits;
    string error;
    std::uint32_t line = 0;
    // All four fields must match, so the error text and the line must also agree between the
    // paths.
    bool operator==(const BulkOutcome&) const = default;
};

template <class N>
bool readSingly(JSONAttrReader& r, std::uint32_t width, vector<N>& out) {
    // Integers are read through the 64-bit reads and then checked against N's range. For example,
    // 4294967296 reads as uint64 but fails the uint32_t maximum.
    auto one = [&](N& value) {
        if constexpr (std::is_same_v<N, float>) {
            return r.readFloat(value);
        } else if constexpr (std::is_same_v<N, double>) {
            return r.readDouble(value);
        } else {
            std::conditional_t<std::is_signed_v<N>, std::int64_t, std::uint64_t> wide;
            bool read;
            if constexpr (std::is_signed_v<N>)
                read = r.readInt64(wide);
            else
                read = r.readUInt64(wide);
            if (!read || wide < std::numeric_limits<N>::min() ||
                wide > std::numeric_limits<N>::max())
                return false;
            value = N(wide);
            return true;
        }
    };
    if (!r.beginArray())
        return false;
    // endArray returns false while items remain. For width above 1, each item is an inner array of
    // exactly width numbers.
    while (!r.endArray()) {
        if (width > 1 && !r.beginArray())
            return false;
        for (std::uint32_t c = 0; c < width; ++c)
            if (!one(out.emplace_back()))
                return false;
        if (width > 1 && !r.endArray())
            return false;
    }
    return true;
}

template <class N>
BulkOutcome bulkOutcome(std::string_view text, std::uint32_t width, bool bulk) {
    BulkOutcome outcome;
    Stream stream = streamOf(text);
    JSONAttrReader reader(stream);
    try {
        vector<N> values;
        std::span<const N> numbers;
        outcome.read =
            bulk ? reader.readNumbers(numbers, width) : readSingly(reader, width, values);
        if (bulk)
            values.assign(numbers.begin(), numbers.end());
        // Bits are kept only for a successful read, because a failed one may leave values partly
        // stored.
        if (outcome.read)
            for (N value : values)
                outcome.bits.push_back(
                    std::bit_cast<std::conditional_t<sizeof(N) == 8, std::uint64_t, std::uint32_t>>(
                        value));
        outcome.line = reader.line();
        // Called inside the try, so any exception it throws is recorded as the error.
        reader.atEnd();
    } catch (const JSONException& e) {
        // message() rather than what(), so both paths are compared on the same text.
        outcome.error = e.message();
    }
    return outcome;
}

// Each text and each of its prefixes (input ending inside the array), for
// every number type and as items of one and of two numbers.
TEST(JsonNumbers, BulkArraysFallBackToTheSingleReads) {
    // clang-format off
    const char* texts[] = {
        "[1, 2,\t3 ,\r\n4\n,5]", "[1 2]", "[1,,2]", "[1,]", "[,1]", "[1,\"2\"]", "[1,[2]]",
        "[1,{}]", "[01,2]", "[1.5,2]", "[1e2]", "[-0,-7]", "[-,1]", "[1.,2]", "[1e,2]", "[.5]",
        "[4294967295,4294967296]", "[-2147483648,-2147483649]", "[99999999999]", "[1e39,1e400]",
        "[3x]", "[1,true]", "[1]]", "[1,2\n]", "[[1,2],[3,4]]", "[[1,2] [3,4]]", "[[1,2],,[3,4]]",
        "[[1,2],[3,4,5]]", "[[1,2],[3]]", "[[1 ,2 ],\n [3,\t4],\r\n[5\n,6\n]]", "[[1,2],[3,[4]]]",
        "[[1,2],3]", "[[1,2],[\"3\",4]]", "[[1,2]\n,[1.25,-0.5e-3]]", "[[1,2]\n]"};
    // clang-format on
    for (const char* text : texts) {
        const std::string_view whole(text);
        // Every prefix, from empty to whole, cuts the input at each point inside the array.
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            const std::string_view part = whole.substr(0, length);
            for (std::uint32_t width : {1u, 2u}) {
                SCOPED_TRACE(::testing::Message() << "'" << part << "' width " << width);
                auto same = [&](auto type) {
                    using N = decltype(type);
                    EXPECT_EQ(bulkOutcome<N>(part, width, true),
                              bulkOutcome<N>(part, width, false));
                };
                // The four number types each compare bulk against single reads.
                same(float()), same(double()), same(std::uint32_t()), same(std::int32_t());
            }
        }
    }
}

// Integers out of range or with fractions, compounds of the wrong size or
// kind, arrays with one bad item: refused, and the value stays as it was.
TEST(JsonValues, FailedReadsLeaveValuesUnchanged) {
    // Every attribute starts at a value that a failed read must leave as it is.
    TypedAttribute<std::uint8_t> u8(9);
    TypedAttribute<std::int32_t> i32(9);
    TypedAttribute<std::uint64_t> u64(9);
    TypedAttribute<vec3f> v(vec3f{1, 2, 3});
    TypedVectorAttribute<std::uint16_t> items;
    items.items() = {1, 2};
    // "-0" is refused for uint64. Too few or too many components, or a string among them, are
    // refused for vec3f. 70000 exceeds uint16.
    const std::pair<Attribute*, const char*> rows[] = {
        {&u8, "256"},           {&u8, "-1"},
        {&i32, "2147483648"},   {&i32, "1.5"},
        {&i32, "1e2"},          {&u64, "18446744073709551616"},
        {&u64, "-0"},           {&v, "[4,5]"},
        {&v, "[4,5,6,7]"},      {&v, "[4,\"5\",6]"},
        {&items, "[3,4,70000]"}};
    for (auto [attribute, text] : rows)
        EXPECT_FALSE(fromJson(*attribute, text)) << text;
    EXPECT_EQ(u8.value(), 9);
    EXPECT_EQ(i32.value(), 9);
    EXPECT_EQ(u64.value(), 9u);
    EXPECT_TRUE(sameValue(v.value(), vec3f{1, 2, 3}));
    // 3 and 4 read fine, yet the array keeps {1, 2}: nothing is stored from an array with a bad
    // item.
    EXPECT_EQ(items.items(), (ArrayOf<std::uint16_t>{1, 2}));
}

// ---- every value type ----------------------------------------------------------------

// Arrays, and one item of an array alone (single values round-trip in the
// factory tests).
template <class T>
void roundTripType(const char* label) {
    SCOPED_TRACE(label);
    TypedVectorAttribute<T> items;
    for (int i = 0; i < 6; ++i)
        items.items().push_back(sample<T>(i));
    TypedVectorAttribute<T> itemsBack;
    // itemsBack already holds a different item, so the read must replace the contents, not append
    // to them.
    itemsBack.items().push_back(sample<T>(9));
    // Through a trickling stream, so values cross every buffer boundary.
    const string text = toJson(items, 20);
    Stream trickle = base_tests::pipeStream(
        "trickle", capRead, vector<std::uint8_t>(text.begin(), text.end()), {.trickle = true});
    JSONAttrReader reader(trickle);
    ASSERT_TRUE(itemsBack.read(reader)) << text;
    EXPECT_EQ(itemsBack.compare(&items.items()), 0) << text;

    // One item alone.
    TypedVectorAttribute<T> oneBack;
    // Six items, so index 2 exists to read into.
    oneBack.items().resize(6);
    const string item = [&] {
        Stream stream = memoryStream();
        JSONAttrWriter writer(stream);
        // Writes item 2 alone. Index 6 is past the end and is refused.
        EXPECT_TRUE(items.write(writer, 2));
        EXPECT_FALSE(items.write(writer, 6));
        return textOf(stream);
    }();
    Stream stream = streamOf(item);
    JSONAttrReader itemReader(stream);
    // Reads the lone value into index 2.
    ASSERT_TRUE(oneBack.read(itemReader, 2)) << item;
    EXPECT_TRUE(sameValue<T>(oneBack.items()[2], items.items()[2]));
}

TEST(JsonValues, EveryVocabularyTypeRoundTrips) {
// BASE_VALUE_TYPES calls the macro once for each type with T, a label and a code. Only T and the
// label are used.
#define BASE_ROUND_TRIP(T, label, code) roundTripType<T>(label);
    BASE_VALUE_TYPES(BASE_ROUND_TRIP)
#undef BASE_ROUND_TRIP
}

TEST(JsonValues, CompoundsAreOneLineArraysInStorageOrder) {
    AttribMap map;
    // A quaternion is written in storage order, and a box as its first corner followed by its
    // second.
    map.setAttribute(name_id("q"), base_quat<float>{1, 2, 3, 4});
    map.setAttribute(name_id("box"), base_box<base_vec3<double>>{{-1, -2, -3}, {1, 2, 3}});
    map.setAttribute(name_id("t"), TimeCode(46186158000));
    const string text = toJson(map);
    EXPECT_NE(text.find("\"q^quatf\": [1,2,3,4]"), string::npos) << text;
    EXPECT_NE(text.find("\"box^box3d\": [-1,-2,-3,1,2,3]"), string::npos) << text;
    EXPECT_NE(text.find("\"t^TimeCode\": 46186158000"), string::npos) << text;
}

// ---- maps: keys and messages ---------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* document;
    const char* message; // "" for none
    const char* entries; // the names read, in document order, separated by blanks
};

// Names split at the last caret, so "a^b^vec3f" is the name "a^b" of type vec3f. Messages give the
// line, and an item of an array is named by its index, as '::1' shows.
const KeyCase kKeys[] = {
    {"SplitAtLastCaret", "{\"a^b^vec3f\": [1,2,3], \"n^int\": 1}", "", "a^b n"},
    // A surrogate pair decodes to one character, here U+1F600.
    {"SurrogatePairInName", "{\"\\ud83d\\ude00^int\": 1}", "", "\xf0\x9f\x98\x80"},
    {"UnknownTypeSkipsTheWholeValue",
     "{\"x^nosuchtype\": {\"deep\": [1, {\"k\": [2]}]},\n\"n^int\": 1}",
     "json parser memory| Trying to create an attribute '::x' from unknown type "
     "'nosuchtype' at line 1!",
     "n"},
    {"NoCaretIsUnknownType", "{\n\"plain\": 5, \"n^int\": 1}",
     "json parser memory| Trying to create an attribute '::plain' from unknown type '' "
     "at line 2!",
     "n"},
    {"TrailingCaretIsUnknownType", "{\"a^\": 5, \"n^int\": 1}",
     "json parser memory| Trying to create an attribute '::a' from unknown type '' at "
     "line 1!",
     "n"},
    {"EmptyNameIsUnreadable", "{\"^int\": 5, \"n^int\": 1}",
     "json parser memory| Unable to read the value of attribute '::' with type 'int' at "
     "line 1!",
     "n"},
    {"WrongValueKind", "{\"v^vec3f\": \"text\",\n\"n^int\": 1}",
     "json parser memory| Unable to read the value of attribute '::v' with type 'vec3f' "
     "at line 1!",
     "n"},
    {"PartlyReadValueIsSkipped", "{\"v^vec3f\": [1, 2, {\"a\": [3]}, 4], \"n^int\": 1}",
     "json parser memory| Unable to read the value of attribute '::v' with type 'vec3f' "
     "at line 1!",
     "n"},
    {"BadItemInArrayOfMaps",
     "{\"list^array\": {\"map\": {\"a^int\": 1}, \"int\": \"x\", \"map\": {}}, "
     "\"n^int\": 1}",
     "json parser memory| Unable to read the value of attribute '::1' with type 'int' "
     "at line 1!",
     "list n"}};

TEST(JsonMapKeys, MapsReadTheRestAfterAProblem) {
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.name);
        CaptureLog log;
        ScopedLog scoped(log);
        AttribMap map;
        // The read still succeeds after a problem: one message is logged and the rest of the map
        // is read.
        ASSERT_TRUE(fromJson(map, c.document));
        const auto messages = log.messages();
        // An empty message means no message is expected.
        if (*c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        vector<string> names;
        // Splits the entries at blanks.
        for (std::string_view rest = c.entries; !rest.empty();) {
            const std::size_t blank = std::min(rest.find(' '), rest.size());
            names.emplace_back(rest.substr(0, blank));
            rest.remove_prefix(std::min(blank + 1, rest.size()));
        }
        // The size must match, so no extra entry appears.
        EXPECT_EQ(map.size(), names.size());
        for (const string& name : names)
            EXPECT_NE(map.findEntry(name_id(name)), nullptr) << name;
    }
}

TEST(JsonMap, NestedContainersAndTransientEntries) {
    AttribMap map;
    AttribArray* list = map.arrayAttribute(name_id("list"));
    AttribMap* item = list->appendMap();
    item->setAttribute(name_id("w"), 2.5);
    list->append(new TypedAttribute<std::int32_t>(4));
    list->append(new TypedAttribute<std::int32_t>(5));
    // The second int, 5, is transient, so only the map and 4 are written.
    list->item(2)->setFlag(Attribute::flagTransient);
    map.setAttribute(name_id("gone"), 1.0f);
    map.findEntry(name_id("gone"))->setFlag(Attribute::flagTransient);
    // An empty map is written as {}.
    map.mapAttribute(name_id("empty"));

    const string text = toJson(map);
    EXPECT_EQ(text.find("gone"), string::npos) << text;
    EXPECT_NE(text.find("\"list^array\": {\n\t\t\"map\": {\n\t\t\t\"w^double\": "
                        "2.5\n\t\t},\n\t\t\"int\": 4\n\t}"),
              string::npos)
        << text;
    EXPECT_NE(text.find("\"empty^map\": {}"), string::npos) << text;

    AttribMap back;
    ASSERT_TRUE(fromJson(back, text));
    // Writing the map again gives the same text.
    EXPECT_EQ(toJson(back), text);
    // The transient item did not come back.
    EXPECT_EQ(back.findArray(name_id("list"))->size(), 2u);
}

// ---- syntax errors ---------------------------------------------------------------------

struct SyntaxCase {
    const char* document;
    const char* message;
};

// Offsets in parentheses are character positions. For example, "{" fails at 1, right after the
// brace, and an empty document fails at 0. A raw tab inside a string is an invalid encoding.
const SyntaxCase kSyntaxErrors[] = {
    {"", "json parser memory(0)| The document is empty."},
    {"{", "json parser memory(1)| Missing a name for object member."},
    {"{\"a^int\": 1,}", "json parser memory(12)| Missing a name for object member."},
    {"{\"a^int\" 1}", "json parser memory(9)| Missing a colon after a name of object member."},
    {"{\"a^int\": 1 \"b\"}",
     "json parser memory(12)| Missing a comma or '}' after an object member."},
    {"{\"a^int[]\": [1 2]}",
     "json parser memory(15)| Missing a comma or ']' after an array element."},
    {"{\"a^int[]\": [1,]}", "json parser memory(15)| Invalid value."},
    {"{\"a^vec3f[]\": [[1,2,3],[1,2,]]}", "json parser memory(28)| Invalid value."},
    {"{\"a^vec3f[]\": [[1,2,3],[1,2,-]]}", "json parser memory(29)| Invalid value."},
    {"{\"a^int\": tru}", "json parser memory(13)| Invalid value."},
    {"{\"a^float\": 1.}", "json parser memory(14)| Miss fraction part in number."},
    {"{\"a^float\": 1e}", "json parser memory(14)| Miss exponent in number."},
    {"{\"a^string\": \"x\\q\"}", "json parser memory(15)| Invalid escape character in string."},
    {"{\"a^string\": \"\\u12G4\"}",
     "json parser memory(18)| Incorrect hex digit after \\u escape in string."},
    {"{\"a^string\": \"\\ud800x\"}",
     "json parser memory(20)| The surrogate pair in string is invalid."},
    {"{\"a^string\": \"ab", "json parser memory(16)| Missing a closing quotation mark in string."},
    {"{\"a^string\": \"a\tb\"}", "json parser memory(15)| Invalid encoding in string."}};

TEST(JsonSyntax, ErrorsThrowWithOffsetAndText) {
    for (const SyntaxCase& c : kSyntaxErrors) {
        SCOPED_TRACE(c.document);
        AttribMap map;
        try {
            fromJson(map, c.document);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << "no exception for " << c.document;
        } catch (const JSONException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(JsonSyntax, NestingIsBounded) {
    struct Row {
        const char* name;
        string document;
    };
    string maps = "{";
    for (int i = 0; i < 1000; ++i)
        maps += "\"m^map\": {";
    // 100000 open brackets under a skipped unknown type, and 1000 nested maps: in both, the parse
    // stops with a Handler error rather than nesting without bound.
    const Row rows[] = {{"SkippedArrays", "{\"x^nosuch\": " + string(100000, '[')},
                        {"NestedMaps", maps}};
    for (const Row& row : rows) {
        CaptureLog log;
        ScopedLog scoped(log);
        AttribMap map;
        try {
            fromJson(map, row.document);
            ADD_FAILURE() << row.name;
        } catch (const JSONException& e) {
            EXPECT_NE(string(e.what()).find("| Terminate parsing due to Handler error."),
                      string::npos)
                << row.name;
        }
    }
}

} // namespace
