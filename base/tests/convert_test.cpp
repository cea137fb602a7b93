// Text forms of values: the float printing rules, the scanners and their
// messages, compound values.
#include <scene_assimp/base/b_string_convert.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

using namespace base;

namespace {

TEST(ConvertFloatText, PrintsByTheRules) {
    const std::pair<double, const char*> cases[] = {
        {2e30, "2e+30"},
        {-2e30, "-2e+30"},
        {0.5, "0.5"},
        {2.0, "2"},
        {-0.0, "-0"},
        {100.0, "100"},
        // The boundary itself still takes the fixed form.
        {1e30, "1000000000000000019884624838656"},
        {std::nan(""), "nan"},
        {1e-7, "0"},
        {-1.25, "-1.25"},
        {0.1f, "0.1"},
        {123456.5, "123456.5"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(floatToString(value), text);
}

TEST(ConvertFloatText, FloatBoundaryKeepsTheFixedForm) {
    // 1e30f widens to 1.0000000150e30 as a double, but the float 1e30 is the
    // limit itself and keeps the fixed form.
    EXPECT_EQ(valueToString(1e30f), "1000000015047466219876688855040");
    EXPECT_EQ(valueToString(2e30f), "2e+30");
}

TEST(ConvertFloatText, IgnoresTheNumericLocale) {
    // A copy is kept because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // If both locales are missing, neither call changed the locale, so skipping needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    const string text = valueToString(vec3f{1.5f, 0.25f, -2});
    vec3f back{};
    const bool parsed = valueFromString("1.5,0.25,-2", back);
    // The locale is restored before the checks so later tests run in the original locale whatever
    // happens here.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(text, "1.5,0.25,-2");
    EXPECT_TRUE(parsed);
    EXPECT_EQ(back, (vec3f{1.5f, 0.25f, -2}));
}

// Surrounding blanks, a leading sign, ".5" and "5." are accepted. A comma, a partial exponent,
// hex, "nan" and two numbers are rejected.
TEST(ConvertParseFloat, AcceptsOnlyNumbersEndedByBlanks) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"12.5e2", true, 1250}, {"7 ", true, 7},       {"+3", true, 3},
                 {"-1e-2", true, -0.01}, {"\t 4\r\n", true, 4}, {".5", true, 0.5},
                 {"5.", true, 5},        {"1E+2", true, 100},   {"1,5", false, 0},
                 {"", false, 0},         {"abc", false, 0},     {"1.5x", false, 0},
                 {"1e", false, 0},       {"-", false, 0},       {".", false, 0},
                 {"0x10", false, 0},     {"nan", false, 0},     {"1 2", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The 42 sentinel shows that a failed parse leaves the target untouched.
        float f = 42;
        double d = 42;
        ASSERT_EQ(valueFromString(c.text, f), c.ok);
        ASSERT_EQ(valueFromString(c.text, d), c.ok);
        EXPECT_EQ(f, c.ok ? float(c.value) : 42.0f);
        EXPECT_EQ(d, c.ok ? c.value : 42.0);
    }
}

TEST(ConvertParseFloat, OutOfRangeGivesInfinityOrZero) {
    float f = 1;
    ASSERT_TRUE(valueFromString("-1e39", f));
    EXPECT_EQ(f, -std::numeric_limits<float>::infinity());
    double d = 1;
    ASSERT_TRUE(valueFromString("1e-400", d));
    EXPECT_EQ(d, 0.0);
    // The exponent applies to the whole mantissa: 1e-46 times 1e400 is 1e354, above the double
    // range, so the result is infinity.
    ASSERT_TRUE(valueFromString("0.0000000000000000000000000000000000000000000001e400", d));
    EXPECT_EQ(d, std::numeric_limits<double>::infinity()); // 1e354
}

TEST(ConvertScanners, ThrowTheirOwnMessagesAndKeepTheCursor) {
    struct Case {
        std::function<void(const char*&)> scan;
        const char* message;
    };
    const Case cases[] = {
        {[](const char*& p) { stringToFloat(p); }, "Can't convert string to float!"},
        {[](const char*& p) { stringToDouble(p); }, "Can't convert string to double!"},
        {[](const char*& p) { stringToInteger(p); }, "Can't convert string to integer!"},
        {[](const char*& p) { stringToUnsigned(p); }, "Can't convert string to unsigned integer!"},
        {[](const char*& p) { stringToBool(p); }, "Can't convert string to boolean!"},
    };
    // Every scanner throws on "1.5x", even the float ones, since the trailing x is not allowed.
    for (const auto& c : cases) {
        const char* text = "1.5x";
        const char* cursor = text;
        try {
            c.scan(cursor);
            ADD_FAILURE() << c.message;
        } catch (const string_conversion_exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A throwing scanner leaves the cursor where it started.
        EXPECT_EQ(cursor, text);
    }
}

TEST(ConvertScanners, AdvancePastOneValue) {
    const char* text = "12 -3.5,x";
    const char* p = text;
    EXPECT_EQ(stringToInteger(p), 12);
    // The integer scan stops at the blank after "12" without consuming it.
    EXPECT_EQ(p, text + 2);
    // With an end pointer and ',' as the stop character, the scan skips the leading blank, reads
    // -3.5 and stops on the comma.
    EXPECT_EQ(stringToDouble(p, p + std::strlen(p), ','), -3.5);
    EXPECT_EQ(*p, ',');
}

// Each target type has its own bounds: int8 takes -128 but not 128, uint8 rejects -1 and 256 but
// takes "+255", and the 64-bit limits are exact.
TEST(ConvertParseIntegers, CheckTheRangeOfTheTarget) {
    std::int8_t i8 = 5;
    EXPECT_TRUE(valueFromString("-128", i8) && i8 == -128);
    EXPECT_FALSE(valueFromString("128", i8));
    std::uint8_t u8 = 5;
    EXPECT_FALSE(valueFromString("-1", u8));
    EXPECT_FALSE(valueFromString("256", u8));
    EXPECT_TRUE(valueFromString("+255", u8) && u8 == 255);
    std::int64_t i64 = 0;
    EXPECT_TRUE(valueFromString("-9223372036854775808", i64) &&
                i64 == std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(valueFromString("9223372036854775808", i64));
    std::uint64_t u64 = 0;
    EXPECT_TRUE(valueFromString("18446744073709551615", u64) && u64 == ~0ull);
    EXPECT_FALSE(valueFromString("18446744073709551616", u64));
    int i = 9;
    EXPECT_FALSE(valueFromString("1.5", i));
    EXPECT_FALSE(valueFromString("1e3", i));
    // A fraction or exponent is rejected for integers, and i keeps its old 9.
    EXPECT_EQ(i, 9);
}

TEST(ConvertParseBool, TakesWordsAndDigits) {
    for (auto [text, expected] :
         {std::pair{"true", true}, {"false", false}, {"1", true}, {"0", false}, {" true ", true}}) {
        bool b = !expected;
        EXPECT_TRUE(valueFromString(text, b)) << text;
        EXPECT_EQ(b, expected) << text;
    }
    bool b = true;
    // Plain parsing accepts only the lowercase words or a single 0 or 1, so "TRUE" fails here even
    // though the command-line "-flag FALSE" case succeeds.
    for (const char* text : {"TRUE", "yes", "2", "truex", "", "10"})
        EXPECT_FALSE(valueFromString(text, b)) << text;
    EXPECT_TRUE(b);
}

TEST(ConvertCompound, JoinsComponentsInStorageOrder) {
    EXPECT_EQ(valueToString(vec3f{1, 0.5f, -2}), "1,0.5,-2");
    EXPECT_EQ(valueToString(quatf{1, 2, 3, 4}), "1,2,3,4"); // w first
    EXPECT_EQ(valueToString(box3d{{1, 2, 3}, {4, 5, 6}}), "1,2,3,4,5,6");
    EXPECT_EQ(valueToString(base_vec3<std::int8_t>{-1, 2, 3}), "-1,2,3");
    EXPECT_EQ(valueToString(base_vec2<std::uint8_t>{255, 0}), "255,0");
    mat43 m = mat43::identity();
    m.t = {7, 8, 9};
    // The nine matrix entries come first, then the translation 7,8,9.
    EXPECT_EQ(valueToString(m), "1,0,0,0,1,0,0,0,1,7,8,9");
    EXPECT_EQ(valueToString(TimeCode(-46186158000)), "-46186158000");
}

TEST(ConvertCompound, NeedsEveryComponent) {
    vec3f v{9, 9, 9};
    // Blanks around components are allowed.
    EXPECT_TRUE(valueFromString(" 1 , 0.5,-2 ", v));
    EXPECT_EQ(v, (vec3f{1, 0.5f, -2}));
    // Too few or too many components, blanks instead of commas, an empty component or trailing
    // text all fail, and v keeps its last value.
    for (const char* text : {"1,2", "1,2,", "1,2,3,4", "1 2 3", "1,,3", "1,2,3x"})
        EXPECT_FALSE(valueFromString(text, v)) << text;
    EXPECT_EQ(v, (vec3f{1, 0.5f, -2}));

    mat43 m{};
    ASSERT_TRUE(valueFromString("1,2,3,4,5,6,7,8,9,10.5,11,12", m));
    // The ninth number, 9, lands in m[2][2], and the tenth, 10.5, starts the translation.
    EXPECT_EQ(m.m.m[2][2], 9.0f);
    EXPECT_EQ(m.t.x, 10.5);

    const char* text = "1,2,3,4";
    const char* cursor = text;
    // The scanner form throws on this text instead of returning false, and the cursor stays at the
    // start.
    EXPECT_THROW(stringToValue(cursor, text + 7, v, 0), string_conversion_exception);
    EXPECT_EQ(cursor, text);
}

} // namespace
