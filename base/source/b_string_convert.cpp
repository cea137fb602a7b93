#include <scene_assimp/base/b_string_convert.h>

#include "b_string_convert_internal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>

namespace base {

// to_chars instead of printf: the host sets the C locale from the environment,
// and a decimal comma would make "1,5" of a vector unreadable.
namespace {
void appendFloatText(string& out, double value, bool outOfRange) {
    char buffer[512];
    std::to_chars_result r;
    if (outOfRange) {
        r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 3);
    } else {
        r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
        if (r.ec == std::errc()) {
            while (r.ptr[-1] == '0')
                --r.ptr;
            if (r.ptr[-1] == '.')
                --r.ptr;
        }
    }
    out.append(buffer, r.ptr);
}
} // namespace

void appendFloat(string& out, double value) {
    appendFloatText(out, value, value < -1e30 || value > 1e30 || std::isnan(value));
}

// The limits are taken in the value's own precision: 1e30f widens to slightly
// more than 1e30 as a double, yet it is the float 1e30 and keeps the fixed form.
void appendFloat(string& out, float value) {
    appendFloatText(out, value, value < -1e30f || value > 1e30f || std::isnan(value));
}

namespace {

using convert_detail::digitPairs;

// The two digits of 'pair' (< 100) at 'at'.
void putPair(char* at, std::uint32_t pair) noexcept {
    std::memcpy(at, &digitPairs[pair], 2);
}

// The digits of 'value' written backwards from 'last'; returns the first.
template <class U>
char* digitsBefore(char* last, U value) noexcept {
    while (value >= 100) {
        last -= 2;
        putPair(last, std::uint32_t(value % 100));
        value /= 100;
    }
    if (value >= 10) {
        last -= 2;
        putPair(last, std::uint32_t(value));
    } else {
        *--last = char('0' + value);
    }
    return last;
}

constexpr auto powersOfTen = [] {
    std::array<std::uint64_t, 20> powers{1};
    for (std::size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 10;
    return powers;
}();

// Decimal digits of a positive value: log10 from its bit width, corrected.
int digitCount(std::uint64_t value) noexcept {
    const int guess = (std::bit_width(value) * 1233) >> 12;
    return guess + (value >= powersOfTen[guess]);
}

// "00000000", the text of eight zero digits.
constexpr std::uint64_t eightZeros = 0x3030303030303030;

void storeEight(char* at, std::uint64_t bytes) noexcept {
    std::memcpy(at, &bytes, 8);
}

// The last eight of the nine digits of 'value' (< 10^9) as text, the first
// in the lowest byte, leading zeros kept. The four pairs are independent of
// each other, so their divisions overlap instead of waiting on one another.
std::uint64_t lastEightText(std::uint32_t value) noexcept {
    return std::uint64_t(digitPairs[value / 1000000 % 100]) |
           std::uint64_t(digitPairs[value / 10000 % 100]) << 16 |
           std::uint64_t(digitPairs[value / 100 % 100]) << 32 |
           std::uint64_t(digitPairs[value % 100]) << 48;
}

// For the floats of [0.001, 2^24), by their biased exponent e (117 .. 150)
// and whether the float is a power of two, below which the floats lie twice
// as close: k = floor(log10(2^q)), or floor(log10(3/4 2^q)) for a power of
// two, where the float is c 2^q, q = e - 150 (in 2^-41 units, log10(2) is
// 661971961083 and log10(4/3) is 274743187321); and 10^-k.
struct FloatScale {
    std::uint64_t ten;
    int k;
};
constexpr int firstScaled = 117, lastScaled = 150;
constexpr auto floatScales = [] {
    std::array<std::array<FloatScale, lastScaled - firstScaled + 1>, 2> scales{};
    for (int powerOfTwo = 0; powerOfTwo < 2; ++powerOfTwo)
        for (int e = firstScaled; e <= lastScaled; ++e) {
            const std::int64_t q = e - 150;
            const int k = int((q * 661971961083 - (powerOfTwo ? 274743187321 : 0)) >> 41);
            scales[std::size_t(powerOfTwo)][std::size_t(e - firstScaled)] = {
                powersOfTen[std::size_t(-k)], k};
        }
    return scales;
}();

// The shortest text of a positive float in [0.001, 2^24) that has digits
// after its point, the range of most mesh data, as to_chars writes it;
// nullptr for a whole number. Unlike the general path, no branch depends on
// the digits (their count is data, and mispredicted branches cost more than
// the arithmetic), and the text is laid out from nine digits of fixed width.
//
// The digits are those of the Schubfach method (the same as Dragonbox's: the
// fewest that round-trip, the nearest of those, ties to even). It scales the
// value and the ends of its rounding interval by 10^-k to nine digits at
// most; of the two multiples of ten around the value and the two integers
// around it, the shortest inside the interval and then the nearest is chosen
// by arithmetic. In this range the scaled numbers are exact integers in
// 64 bits, kept in units of 2^-r: c 2^q 10^-k with q = -r <= 0 is
// c 10^-k / 2^r, and 4 c 10^-k < 2^26 10^11 < 2^63. No approximate powers,
// and no rounding of them, are needed.
char* fixedFloatText(char* at, float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t fraction = bits & 0x7FFFFF;
    const std::uint64_t c = fraction | 0x800000; // value = c 2^q
    const bool closerBelow = fraction == 0;
    const int e = int(bits >> 23);
    const auto [ten, k] = floatScales[closerBelow][std::size_t(e - firstScaled)];
    const int r = 150 - e; // -q
    // Four times the value and the ends of its interval, times 10^-k, in
    // units of 2^-r; the interval is open when c is odd. A candidate d (a
    // count of 10^k) lies inside when d << scale lies between them.
    const std::uint64_t centre = (c << 2) * ten;
    const std::uint64_t below = centre - (ten << !closerBelow) + (c & 1);
    const std::uint64_t above = centre + (ten << 1) - (c & 1);
    const int scale = r + 2;
    const std::uint64_t down = centre >> scale;
    const std::uint64_t shortDown = 10 * (down / 10);
    const bool shortDownIn = below <= shortDown << scale;
    const bool shortUpIn = (shortDown + 10) << scale <= above;
    const bool downIn = below <= down << scale;
    const bool upIn = (down + 1) << scale <= above;
    const std::uint64_t midpoint = (2 * down + 1) << (scale - 1); // between down and down + 1
    const std::uint64_t roundUp = (centre > midpoint) | ((centre == midpoint) & (down & 1));
    const std::uint64_t longer = down + ((upIn & !downIn) | ((downIn == upIn) & roundUp));
    const std::uint64_t shortMask = 0 - std::uint64_t(shortDownIn != shortUpIn);
    const std::uint64_t shorter = shortDown + 10 * std::uint64_t(!shortDownIn);
    const auto frame = std::uint32_t((shorter & shortMask) | (longer & ~shortMask));

    // The value is 'frame' times 10^k: nine digits, leading zeros kept (it
    // has seven to nine), trailing zeros not yet dropped.
    const std::uint32_t lead = frame / 100000000;
    const std::uint64_t rest = lastEightText(frame);
    const std::uint64_t restDigits = rest ^ eightZeros;
    const int trailingZeros = (std::countl_zero(restDigits | 1) + (restDigits == 0)) >> 3;
    const int before = 9 + k; // frame digits before the point
    const char leadChar = char('0' + lead);
    if (value < 1) {
        // "0.", as many zeros as the point lies before the frame, the frame.
        storeEight(at, 0x3030303030302e30); // "0.000000"
        char* p = at + 2 + std::max(-before, 0);
        *p = leadChar;
        storeEight(p + (before <= 0), rest >> (8 * std::max(before - 1, 0)));
        return at + 11 - before - trailingZeros;
    }
    const int fractionDigits = 9 - before - trailingZeros;
    if (fractionDigits <= 0)
        return nullptr;
    const int frameZeros = 2 - (frame >= 10000000) - (frame >= 100000000);
    const int whole = before - frameZeros;
    *at = leadChar;
    storeEight(at + (frameZeros == 0), rest >> (8 * std::max(frameZeros - 1, 0)));
    at[whole] = '.';
    storeEight(at + whole + 1, rest >> (8 * (before - 1)));
    return at + whole + 1 + fractionDigits;
}

// The shortest text of a value without its sign, for every value: the digits
// come from the Dragonbox core of libfmt (the same digits as to_chars' Ryu:
// the fewest that round-trip, the nearest of those, ties to even), and the
// layout follows to_chars' choice: fixed unless scientific is shorter. The
// digits go straight to their places, back to front. Not inlined, so that
// the float path before it saves no registers it does not use.
template <class F>
[[gnu::noinline]] char* unsignedText(char* at, F value) noexcept {
    if (value == 0) {
        *at++ = '0';
        return at;
    }
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    auto significand = decimal.significand;
    const int digits = digitCount(significand);
    const int exponent = decimal.exponent;
    const int scientificExponent = exponent + digits - 1;
    int magnitude = std::abs(scientificExponent);
    const int scientificLength = digits + (digits > 1) + 2 + (magnitude >= 100 ? 3 : 2);
    const int fixedLength = exponent >= 0           ? digits + exponent
                            : digits + exponent > 0 ? digits + 1
                                                    : 2 - exponent;
    if (fixedLength <= scientificLength) {
        if (exponent > 0) {
            // A whole number: of the texts as short, the exact value is the
            // nearest, and to_chars prints it instead of trailing zeros.
            if (value >= F(18446744073709551616.0))
                return std::to_chars(at, at + convert_detail::shortestRoom, value).ptr;
            const auto whole = std::uint64_t(value);
            at += digitCount(whole);
            digitsBefore(at, whole);
            return at;
        }
        const int before = digits + exponent;
        if (exponent == 0) {
            at += digits;
            digitsBefore(at, significand);
            return at;
        }
        if (before <= 0) {
            // At most three zeros after the point: the scientific form is
            // shorter beyond.
            std::memcpy(at, "0.000", 5);
            at += 2 - before + digits;
            digitsBefore(at, significand);
            return at;
        }
        char* const end = at + digits + 1;
        char* p = end;
        int fraction = -exponent;
        for (; fraction >= 2; fraction -= 2) {
            p -= 2;
            putPair(p, std::uint32_t(significand % 100));
            significand /= 100;
        }
        if (fraction) {
            *--p = char('0' + significand % 10);
            significand /= 10;
        }
        *--p = '.';
        digitsBefore(p, significand);
        return end;
    }
    digitsBefore(at + 1 + digits, significand);
    at[0] = at[1];
    at[1] = '.';
    at += digits + (digits > 1);
    at[0] = 'e';
    at[1] = scientificExponent < 0 ? '-' : '+';
    at += 2;
    if (magnitude >= 100) {
        *at++ = char('0' + magnitude / 100);
        magnitude %= 100;
    }
    putPair(at, std::uint32_t(magnitude));
    return at + 2;
}

// std::to_chars' shortest form, several times faster.
template <class F>
char* shortestText(char* at, F value) noexcept {
    // Without a branch: the signs of normals and positions are unpredictable.
    *at = '-';
    at += std::signbit(value);
    value = std::abs(value);
    if constexpr (std::is_same_v<F, float>) {
        if (value >= 0.001f && value < 16777216.0f)
            if (char* end = fixedFloatText(at, value))
                return end;
    }
    return unsignedText(at, value);
}

// Exact powers of ten of a double.
constexpr double exactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Their reciprocals, each the double nearest to it.
constexpr double reciprocalPowers[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                       1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                       1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

bool isDigitChar(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The run of decimal digits at 'p' appended to 'digits' (wrapping when it
// is long), eight at a time while eight bytes are left before 'end'.
// Returns the end of the run.
[[gnu::always_inline]] inline const char* appendDigits(const char* p, const char* end,
                                                       std::uint64_t& digits) noexcept {
    static constexpr std::uint64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // 0x33 in each byte that holds a digit; the first other one ends the run.
        const std::uint64_t kinds =
            (word & 0xF0F0F0F0F0F0F0F0) | (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4);
        const std::uint64_t others = kinds ^ 0x3333333333333333;
        const int count = others ? std::countr_zero(others) / 8 : 8;
        if (!count)
            return p;
        // The digits moved to the top, zeros before them, then combined in
        // pairs, fours and eights.
        std::uint64_t value = (word - eightZeros) << (8 * (8 - count));
        value = value * 10 + (value >> 8);
        value = ((value & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
                 ((value >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
                32;
        digits = (count == 8 ? digits * 100000000 : digits * powers[count]) + value;
        p += count;
        if (count < 8)
            return p;
    }
    for (; p != end && unsigned(*p - '0') < 10; ++p)
        digits = digits * 10 + unsigned(*p - '0');
    return p;
}

// Clinger's fast path: up to 2^53 digits scaled by an exact power of ten
// take one correctly rounded multiplication or division. False where that
// does not give the nearest value, which from_chars then finds.
template <class F>
[[gnu::always_inline]] inline bool exactlyScaled(std::uint64_t digits, std::ptrdiff_t scale,
                                                 bool negative, F& out) noexcept {
    if (digits > (std::uint64_t(1) << 53) || scale < -22 || scale > 22)
        return false;
    double value = double(digits);
    if constexpr (std::is_same_v<F, float>) {
        // A division costs more than the rest of the number. The product
        // with the reciprocal lies within two ulps of the quotient, so it
        // rounds to the same float unless a midpoint between two floats (low
        // bits 0x10000000) is that near; there the division below decides.
        if (scale < 0) {
            const double product = value * reciprocalPowers[-scale];
            const auto low = std::bit_cast<std::uint64_t>(product) & 0x1FFFFFFF;
            if (low - (0x10000000 - 8) > 16) {
                out = float(negative ? -product : product);
                return true;
            }
        }
    }
    value = scale < 0 ? value / exactPowers[-scale] : value * exactPowers[scale];
    if constexpr (std::is_same_v<F, float>) {
        // Rounding again to a float is exact unless the double lies on the
        // midpoint between two floats (normal ones: the value is at least
        // 1e-22), where the first rounding may have made the tie.
        if ((std::bit_cast<std::uint64_t>(value) & 0x1FFFFFFF) == 0x10000000)
            return false;
    }
    out = F(negative ? -value : value);
    return true;
}

// One pass over the text, checking the grammar and gathering the digits;
// the value by the fast path above where it can, else by from_chars.
template <class F>
const char* jsonNumberText(const char* first, const char* end, F& out) noexcept {
    const char* p = first;
    if (p != end && *p == '-')
        ++p;
    if (p == end || !isDigitChar(*p))
        return nullptr;
    // Wraps for long texts, which 'count' sends to from_chars.
    std::uint64_t digits = 0;
    std::ptrdiff_t count = 1;
    if (*p == '0') {
        ++p; // no leading zeros: what follows is not this number's
    } else {
        const char* start = p;
        p = appendDigits(p, end, digits);
        count = p - start;
    }
    std::ptrdiff_t scale = 0;
    if (p != end && *p == '.') {
        const char* fraction = ++p;
        p = appendDigits(p, end, digits);
        if (p == fraction)
            return nullptr;
        scale = fraction - p;
        count += p - fraction;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+'))
            ++p;
        const char* start = p;
        std::ptrdiff_t exponent = 0;
        for (; p != end && isDigitChar(*p); ++p)
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
        if (p == start)
            return nullptr;
        scale += negative ? -exponent : exponent;
    }
    // The text may go on after 'end'.
    if (p == end)
        return nullptr;
    if (count <= 19 && exactlyScaled(digits, scale, *first == '-', out))
        return p;
    const auto r = std::from_chars(first, p, out);
    return r.ec == std::errc() && r.ptr == p ? p : nullptr;
}

} // namespace

const char* convert_detail::scanJsonNumber(const char* first, const char* end,
                                           float& out) noexcept {
    return jsonNumberText(first, end, out);
}

const char* convert_detail::scanJsonNumber(const char* first, const char* end,
                                           double& out) noexcept {
    return jsonNumberText(first, end, out);
}

char* convert_detail::writeShortest(char* at, float value) noexcept {
    return shortestText(at, value);
}

char* convert_detail::writeShortest(char* at, double value) noexcept {
    return shortestText(at, value);
}

string floatToString(double value) {
    string out;
    appendFloat(out, value);
    return out;
}

void appendInteger(string& out, std::int64_t value) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

void appendUnsigned(string& out, std::uint64_t value) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

namespace convert_detail {
namespace {

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// What may follow a value: the end of the text, a blank or the separator.
bool endsValue(const char* p, const char* end, char separator) noexcept {
    return p == end || isBlank(*p) || (separator && *p == separator);
}

template <class F>
const char* scanReal(const char*& cursor, const char* end, char separator, F& out,
                     const char* message) noexcept {
    const char* p = skipBlanks(cursor, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char* number = p;
    std::size_t digits = 0;
    std::ptrdiff_t magnitude = 0; // decimal exponent of the leading digit, roughly
    bool leading = true;
    for (; p < end && isDigit(*p); ++p, ++digits) {
        leading = leading && *p == '0';
        magnitude += !leading;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && isDigit(*p); ++p, ++digits) {
            if (leading && *p == '0')
                --magnitude;
            leading = leading && *p == '0';
        }
    }
    if (!digits)
        return message;
    std::int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (q < end && (*q == '+' || *q == '-'))
            negativeExponent = *q++ == '-';
        if (q == end || !isDigit(*q))
            return message;
        for (; q < end && isDigit(*q); ++q)
            exponent = std::min<std::int64_t>(exponent * 10 + (*q - '0'), 1'000'000'000);
        exponent = negativeExponent ? -exponent : exponent;
        p = q;
    }
    if (!endsValue(p, end, separator))
        return message;

    F value{};
    auto r = std::from_chars(number, p, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the type's range: infinity or zero, as the IEEE conversion gives.
        value = magnitude + exponent > 0 ? std::numeric_limits<F>::infinity() : F(0);
    } else if (r.ec != std::errc() || r.ptr != p) {
        return message;
    }
    out = negative ? -value : value;
    cursor = p;
    return nullptr;
}

} // namespace

const char* scanFloat(const char*& cursor, const char* end, char separator, float& out) noexcept {
    return scanReal(cursor, end, separator, out, floatMessage);
}

const char* scanDouble(const char*& cursor, const char* end, char separator, double& out) noexcept {
    return scanReal(cursor, end, separator, out, doubleMessage);
}

const char* scanSigned(const char*& cursor, const char* end, char separator, std::int64_t min,
                       std::int64_t max, std::int64_t& out) noexcept {
    const char* p = skipBlanks(cursor, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Accumulated as a negative number, whose range holds the most negative value.
    std::int64_t value = 0;
    const char* digits = p;
    for (; p < end && isDigit(*p); ++p) {
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_sub_overflow(value, *p - '0', &value))
            return integerMessage;
    }
    if (p == digits || !endsValue(p, end, separator))
        return integerMessage;
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min())
            return integerMessage;
        value = -value;
    }
    if (value < min || value > max)
        return integerMessage;
    out = value;
    cursor = p;
    return nullptr;
}

const char* scanUnsigned(const char*& cursor, const char* end, char separator, std::uint64_t max,
                         std::uint64_t& out) noexcept {
    const char* p = skipBlanks(cursor, end);
    if (p < end && *p == '+')
        ++p;
    std::uint64_t value = 0;
    const char* digits = p;
    for (; p < end && isDigit(*p); ++p) {
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, std::uint64_t(*p - '0'), &value))
            return unsignedMessage;
    }
    if (p == digits || !endsValue(p, end, separator) || value > max)
        return unsignedMessage;
    out = value;
    cursor = p;
    return nullptr;
}

const char* scanBool(const char*& cursor, const char* end, char separator, bool& out) noexcept {
    const char* p = skipBlanks(cursor, end);
    const std::string_view rest(p, std::size_t(end - p));
    for (auto [text, value] :
         {std::pair{std::string_view("true"), true}, {"false", false}, {"1", true}, {"0", false}}) {
        if (rest.starts_with(text) && endsValue(p + text.size(), end, separator)) {
            out = value;
            cursor = p + text.size();
            return nullptr;
        }
    }
    return boolMessage;
}

void throwConversion(const char* message) {
    throw string_conversion_exception(string(message), __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

} // namespace convert_detail

namespace {

template <class T, class Scan>
T scanOrThrow(const char*& cursor, const char* end, Scan scan) {
    T value{};
    if (const char* error = scan(cursor, end, value))
        convert_detail::throwConversion(error);
    return value;
}

const char* textEnd(const char* cursor) noexcept {
    return cursor ? cursor + std::strlen(cursor) : cursor;
}

} // namespace

float stringToFloat(const char*& cursor, const char* end, char separator) {
    return scanOrThrow<float>(cursor, end, [&](auto& c, auto e, float& v) {
        return convert_detail::scanFloat(c, e, separator, v);
    });
}
float stringToFloat(const char*& cursor) {
    return stringToFloat(cursor, textEnd(cursor));
}

double stringToDouble(const char*& cursor, const char* end, char separator) {
    return scanOrThrow<double>(cursor, end, [&](auto& c, auto e, double& v) {
        return convert_detail::scanDouble(c, e, separator, v);
    });
}
double stringToDouble(const char*& cursor) {
    return stringToDouble(cursor, textEnd(cursor));
}

std::int64_t stringToInteger(const char*& cursor, const char* end, char separator) {
    return scanOrThrow<std::int64_t>(cursor, end, [&](auto& c, auto e, std::int64_t& v) {
        return convert_detail::scanSigned(c, e, separator, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(), v);
    });
}
std::int64_t stringToInteger(const char*& cursor) {
    return stringToInteger(cursor, textEnd(cursor));
}

std::uint64_t stringToUnsigned(const char*& cursor, const char* end, char separator) {
    return scanOrThrow<std::uint64_t>(cursor, end, [&](auto& c, auto e, std::uint64_t& v) {
        return convert_detail::scanUnsigned(c, e, separator,
                                            std::numeric_limits<std::uint64_t>::max(), v);
    });
}
std::uint64_t stringToUnsigned(const char*& cursor) {
    return stringToUnsigned(cursor, textEnd(cursor));
}

bool stringToBool(const char*& cursor, const char* end, char separator) {
    return scanOrThrow<bool>(cursor, end, [&](auto& c, auto e, bool& v) {
        return convert_detail::scanBool(c, e, separator, v);
    });
}
bool stringToBool(const char*& cursor) {
    return stringToBool(cursor, textEnd(cursor));
}

} // namespace base
