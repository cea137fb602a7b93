// Value texts of the formatter: integers, doubles, byte counts, locale numbers,
// intervals and times. Everything is produced as UTF-8 into a caller's buffer;
// only n, t and the date layouts consult the C library locale.
#include "b_format_internal.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>

#pragma GCC visibility push(hidden)
namespace base::format_detail {
namespace {

// Digits come out least significant first into 'reversed' and are then copied in reading order.
// The do-while makes 0 give "0". 24 bytes hold the 20 decimal digits of any 64-bit value. The
// digit table covers radixes up to 16 only. No NUL is written. Example: 255 in radix 16 gives
// "ff".
std::size_t writeUnsigned(char* out, std::uint64_t v, unsigned radix, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    std::size_t n = 0;
    do {
        reversed[n++] = digits[v % radix];
        v /= radix;
    } while (v);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

// A printf field: blanks or zeros up to width; the sign goes before the zeros.
std::size_t writeField(char* out, char sign, const char* body, std::size_t n, std::size_t width,
                       bool zeros) {
    // len counts the sign, so a sign is never lost to the padding. A body already at or past the
    // width gets no fill and is never cut. Example: sign '-', body "42" and width 6 give "-00042"
    // with zeros and "   -42" without. memmove also copes with a body that overlaps out.
    const std::size_t len = n + (sign ? 1 : 0);
    const std::size_t fill = width > len ? width - len : 0;
    std::size_t pos = 0;
    if (!zeros) {
        std::memset(out, ' ', fill);
        pos = fill;
    }
    if (sign)
        out[pos++] = sign;
    if (zeros) {
        std::memset(out + pos, '0', fill);
        pos += fill;
    }
    std::memmove(out + pos, body, n);
    return pos + n;
}

// Takes the field width out of a positive alignment; the part above 255 stays.
std::size_t takeWidth(std::int64_t& align) {
    // Example: an alignment of 300 gives a width of 255 and leaves 45 in align for the caller.
    // Zero or negative alignments give width 0 and are left unchanged.
    if (align <= 0)
        return 0;
    const std::int64_t width = std::min(align, maxWidth);
    align -= width;
    return static_cast<std::size_t>(width);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Saturates far above any meaningful precision or digit count.
std::size_t parseDigits(std::string_view s, std::size_t& pos) {
    // pos is left on the first non-digit. An empty run answers 0 and leaves pos where it was. The
    // clamp at 2^30 keeps long digit strings from overflowing v.
    std::size_t v = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        v = std::min<std::size_t>(v * 10 + static_cast<std::size_t>(s[pos] - '0'), 1u << 30);
        ++pos;
    }
    return v;
}

// Inserts the locale's thousands separator into a run of digits.
std::size_t groupDigits(const char* digits, std::size_t n, const lconv& lc, char* out) {
    // Null separator or grouping pointers count as empty. An empty separator, or a first group
    // that is zero, negative or CHAR_MAX, means no grouping, as in the C locale.
    const char* sep = lc.thousands_sep ? lc.thousands_sep : "";
    const char* grouping = lc.grouping ? lc.grouping : "";
    const std::size_t sepLen = std::strlen(sep);
    if (sepLen == 0 || grouping[0] <= 0 || grouping[0] == CHAR_MAX) {
        std::memcpy(out, digits, n);
        return n;
    }
    // Built from the right; separators are at most a few bytes in any locale.
    char work[numberBuffer - 128];
    // p walks left from the end of work, so the text ends flush with the buffer end.
    char* p = work + sizeof(work);
    int group = grouping[0];
    int inGroup = 0;
    for (std::size_t i = n; i-- > 0;) {
        *--p = digits[i];
        // i > 0 keeps a separator from going before the leading digit. Group 0 (after a CHAR_MAX
        // entry) stops further grouping. The last grouping entry repeats because grouping only
        // advances while a next entry exists. Example: "1234567" with {3} gives "1,234,567", and
        // with {3,2} gives "12,34,567".
        if (++inGroup == group && i > 0 && group > 0) {
            if (static_cast<std::size_t>(p - work) < sepLen + i)
                break; // cannot happen with real locales; keep the buffer safe
            p -= sepLen;
            std::memcpy(p, sep, sepLen);
            inGroup = 0;
            if (grouping[1] != 0) {
                ++grouping;
                group = grouping[0] == CHAR_MAX || grouping[0] <= 0 ? 0 : grouping[0];
            }
        }
    }
    const std::size_t len = static_cast<std::size_t>(work + sizeof(work) - p);
    std::memcpy(out, p, len);
    return len;
}

// The grouping follows the C locale current at the call. The minus sign goes before the grouped
// digits.
std::size_t localeInteger(char* out, bool negative, std::uint64_t magnitude) {
    char digits[24];
    const std::size_t n = writeUnsigned(digits, magnitude, 10, false);
    std::size_t pos = 0;
    if (negative)
        out[pos++] = '-';
    return pos + groupDigits(digits, n, *std::localeconv(), out + pos);
}

// The absolute value is formatted so grouping sees only digits. signbit keeps the '-' of -0.0.
// With precision 0 there is no '.', so the whole text is grouped.
std::size_t localeDouble(char* out, double v, std::size_t precision) {
    char text[numberBuffer];
    const bool negative = std::signbit(v);
    const auto r = std::to_chars(text, text + sizeof(text), std::fabs(v), std::chars_format::fixed,
                                 static_cast<int>(precision));
    const std::size_t n = static_cast<std::size_t>(r.ptr - text);
    std::size_t pos = 0;
    if (negative)
        out[pos++] = '-';
    // Infinity and NaN come out as the ungrouped to_chars text ("inf", "nan") after any sign.
    if (!std::isfinite(v)) {
        std::memcpy(out + pos, text, n);
        return pos + n;
    }
    const lconv& lc = *std::localeconv();
    const char* dot = static_cast<const char*>(std::memchr(text, '.', n));
    const std::size_t whole = dot ? static_cast<std::size_t>(dot - text) : n;
    pos += groupDigits(text, whole, lc, out + pos);
    if (dot) {
        // The '.' from to_chars is replaced by the locale decimal point, capped at 8 bytes.
        // Example: -1234.5 at precision 2 in an English locale gives "-1,234.50".
        const char* point = lc.decimal_point && *lc.decimal_point ? lc.decimal_point : ".";
        const std::size_t pointLen = std::min<std::size_t>(std::strlen(point), 8);
        std::memcpy(out + pos, point, pointLen);
        pos += pointLen;
        std::memcpy(out + pos, dot + 1, n - whole - 1);
        pos += n - whole - 1;
    }
    return pos;
}

// "%.*f %s": whole bytes below 1 KB, else two decimals unless the count is an
// exact multiple of the unit.
std::size_t byteUnits(char* out, bool negative, std::uint64_t v) {
    struct Unit {
        std::uint64_t size;
        const char* name;
    };
    // Units are tried largest first, and the first one not above the count wins. Example: 1536
    // gives "1.50 KB", 2048 gives "2 KB" and 500 gives "500  B". The two spaces give B the same
    // two columns as the other units.
    static constexpr Unit units[] = {{1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};
    std::size_t pos = 0;
    if (negative)
        out[pos++] = '-';
    for (const Unit& unit : units) {
        if (v < unit.size)
            continue;
        const int decimals = v % unit.size == 0 ? 0 : 2;
        const double number = static_cast<double>(v) / static_cast<double>(unit.size);
        const auto r = std::to_chars(out + pos, out + numberBuffer, number,
                                     std::chars_format::fixed, decimals);
        pos = static_cast<std::size_t>(r.ptr - out);
        out[pos++] = ' ';
        std::memcpy(out + pos, unit.name, 2);
        return pos + 2;
    }
    pos += writeUnsigned(out + pos, v, 10, false);
    std::memcpy(out + pos, "  B", 3);
    return pos + 3;
}

std::size_t appendText(char* out, std::size_t pos, std::string_view text) {
    std::memcpy(out + pos, text.data(), text.size());
    return pos + text.size();
}

// "<n> <unit>[s]"; the fraction is in thousandths, trailing zeros dropped.
std::size_t intervalPart(char* out, std::size_t pos, std::uint64_t whole, unsigned thousandths,
                         std::string_view unit) {
    // The thousandths are spelled as three digits with trailing zeros removed, so 500 gives ".5"
    // and 50 gives ".05". The point comes from the current locale.
    pos += writeUnsigned(out + pos, whole, 10, false);
    if (thousandths) {
        const lconv& lc = *std::localeconv();
        pos = appendText(out, pos, lc.decimal_point && *lc.decimal_point ? lc.decimal_point : ".");
        char frac[3] = {char('0' + thousandths / 100), char('0' + thousandths / 10 % 10),
                        char('0' + thousandths % 10)};
        std::size_t n = 3;
        while (frac[n - 1] == '0')
            --n;
        pos = appendText(out, pos, std::string_view(frac, n));
    }
    out[pos++] = ' ';
    pos = appendText(out, pos, unit);
    // The plural is used for any count but exactly 1 and for any fraction, so "1 second" but "1.5
    // seconds".
    if (whole != 1 || thousandths)
        out[pos++] = 's';
    return pos;
}

// A millisecond interval in words, rounded to 'digits' significant digits:
// "250 milliseconds", "1.5 seconds", "2 minutes 3 seconds", "1 hour 5 seconds".
std::size_t interval(char* out, bool negative, std::uint64_t ms, unsigned digits) {
    // 128-bit arithmetic keeps limit * scale and the rounding from overflowing. limit is
    // 10^digits, and scale becomes the smallest power of ten with v < limit * scale. v is then
    // rounded half up to a multiple of scale. Example: 123456 ms with 3 digits has scale 1000 and
    // rounds to 123000, which prints as "2 minutes 3 seconds".
    unsigned __int128 v = ms;
    unsigned __int128 limit = 1;
    for (unsigned i = 0; i < digits; ++i)
        limit *= 10;
    unsigned __int128 scale = 1;
    while (v >= limit * scale)
        scale *= 10;
    if (scale > 1)
        v = (v + scale / 2) / scale * scale;
    // Rounding up near the top of the range can pass 64 bits, so the result saturates.
    if (v > UINT64_MAX)
        v = UINT64_MAX;
    ms = static_cast<std::uint64_t>(v);

    std::size_t pos = 0;
    // A negative interval that rounds to zero prints "0 seconds" with no sign.
    if (negative && ms)
        out[pos++] = '-';
    if (ms == 0)
        return appendText(out, pos, "0 seconds");
    // Below one second the text is whole milliseconds. Below one minute it is seconds with up to
    // three decimals, so 1500 ms gives "1.5 seconds".
    if (ms < 1000)
        return intervalPart(out, pos, ms, 0, "millisecond");
    if (ms < 60000)
        return intervalPart(out, pos, ms / 1000, static_cast<unsigned>(ms % 1000), "second");
    // Hours are not capped, so there are no day units. Zero parts are left out, and 'start' puts a
    // space only between parts that were written. Example: 3605000 ms gives "1 hour 5 seconds".
    const std::uint64_t hours = ms / 3600000;
    const std::uint64_t minutes = ms / 60000 % 60;
    const std::uint64_t rest = ms % 60000;
    const std::size_t start = pos;
    if (hours)
        pos = intervalPart(out, pos, hours, 0, "hour");
    if (minutes) {
        if (pos > start)
            out[pos++] = ' ';
        pos = intervalPart(out, pos, minutes, 0, "minute");
    }
    if (rest) {
        if (pos > start)
            out[pos++] = ' ';
        pos = intervalPart(out, pos, rest / 1000, static_cast<unsigned>(rest % 1000), "second");
    }
    return pos;
}

// The printf-like styles d, u, x and X, with their '+' and '0' flags.
std::size_t printfInteger(char letter, std::string_view style, std::int64_t asSigned,
                          std::uint64_t asUnsigned, std::int64_t& align, char* out) {
    // style[0] is the letter. A '+' is honoured only for d and must come before the '0' flag, so
    // "d+0" sets both but "d0+" loses the plus. The width comes only from align. Example: -42 with
    // "d0" and alignment 6 gives "-00042" and leaves align at 0.
    std::size_t pos = 1;
    const bool plus = letter == 'd' && pos < style.size() && style[pos] == '+';
    if (plus)
        ++pos;
    const bool zeros = pos < style.size() && style[pos] == '0';
    const std::size_t width = takeWidth(align);
    char digits[24];
    std::size_t n;
    char sign = 0;
    if (letter == 'd') {
        // The negation is done unsigned so the magnitude of INT64_MIN is representable.
        const std::uint64_t m = asSigned < 0 ? 0 - static_cast<std::uint64_t>(asSigned)
                                             : static_cast<std::uint64_t>(asSigned);
        n = writeUnsigned(digits, m, 10, false);
        sign = asSigned < 0 ? '-' : (plus ? '+' : 0);
    } else {
        // u, x and X use the value at the argument's own width, so a 32-bit -1 shows as "ffffffff"
        // in x.
        n = writeUnsigned(digits, asUnsigned, letter == 'u' ? 10 : 16, letter == 'X');
    }
    return writeField(out, sign, digits, n, width, zeros);
}

std::size_t formatInteger(const FormatArg& arg, std::string_view style, std::int64_t& align,
                          char* out) {
    // 32-bit arguments are read from the low 32 bits of slot and 64-bit ones from the whole slot.
    const bool wide = arg.tag == FormatArg::tagInt64 || arg.tag == FormatArg::tagUInt64;
    const bool isSigned = arg.tag == FormatArg::tagInt32 || arg.tag == FormatArg::tagInt64;
    // The value as the printf conversions see it at the argument's width.
    const std::int64_t asSigned =
        wide ? arg.asInt64() : static_cast<std::int32_t>(static_cast<std::uint32_t>(arg.slot));
    const std::uint64_t asUnsigned = wide ? arg.slot : static_cast<std::uint32_t>(arg.slot);
    const bool negative = isSigned && asSigned < 0;
    const std::uint64_t magnitude = negative   ? 0 - static_cast<std::uint64_t>(asSigned)
                                    : isSigned ? static_cast<std::uint64_t>(asSigned)
                                               : asUnsigned;

    // With no style, the letter is d for signed arguments and u for unsigned ones.
    const char letter = style.empty() ? (isSigned ? 'd' : 'u') : style[0];
    switch (letter) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
        return printfInteger(letter, style, asSigned, asUnsigned, align, out);
    case 'f':
        return byteUnits(out, negative, magnitude);
    case 'k': {
        std::size_t pos = 0;
        if (negative)
            out[pos++] = '-';
        // (value + 511) >> 10 without overflowing at the top of the range.
        const std::uint64_t kb = (magnitude >> 10) + (((magnitude & 1023) + 511) >> 10);
        pos += writeUnsigned(out + pos, kb, 10, false);
        return appendText(out, pos, " KB");
    }
    case 'n':
        return localeInteger(out, negative, magnitude);
    case 't': {
        // A digit from 1 to 6 after 't' sets the significant digits. Anything else means 6.
        unsigned digits = style.size() > 1 && style[1] >= '1' && style[1] <= '6'
                              ? static_cast<unsigned>(style[1] - '0')
                              : 6;
        return interval(out, negative, magnitude, digits);
    }
    default:
        // An unknown letter answers an empty text.
        return 0;
    }
}

std::size_t formatDouble(const FormatArg& arg, std::string_view style, const FormatArg* args,
                         std::size_t count, std::int64_t& align, char* out) {
    const char letter = style.empty() ? 'f' : style[0];
    std::chars_format form;
    switch (letter) {
    case 'e':
    case 'E':
        form = std::chars_format::scientific;
        break;
    case 'f':
    case 'n':
        form = std::chars_format::fixed;
        break;
    case 'g':
    case 'G':
        form = std::chars_format::general;
        break;
    default:
        return 0;
    }
    // n defaults to 2 decimals and the other letters to 6.
    std::size_t precision = letter == 'n' ? 2 : 6;
    std::size_t pos = 1;
    // "*" takes the precision from the argument whose index follows, so "f*2" reads argument 2,
    // and a bare "f*" reads argument 0. A missing argument gives an empty text.
    if (pos < style.size() && style[pos] == '*') {
        ++pos;
        std::int32_t p;
        if (!argInt32(args, count, parseDigits(style, pos), p))
            return 0;
        if (p >= 0) // a negative precision means none, as in printf
            precision = static_cast<std::size_t>(p);
    } else if (pos < style.size() && isDigit(style[pos])) {
        precision = parseDigits(style, pos);
    }
    // The cap at 100 keeps any fixed text of a double within numberBuffer.
    precision = std::min(precision, maxPrecision);

    const double v = arg.asDouble();
    // The n style takes no width, so align is left whole for the caller.
    if (letter == 'n')
        return localeDouble(out, v, precision);
    const std::size_t width = takeWidth(align);
    char text[numberBuffer];
    // With the general form the precision counts significant digits, not decimals.
    const auto r = std::to_chars(text, text + sizeof(text), v, form, static_cast<int>(precision));
    std::size_t n = static_cast<std::size_t>(r.ptr - text);
    // Upper case also turns "inf" and "nan" into "INF" and "NAN", along with the exponent 'e'.
    if (letter == 'E' || letter == 'G')
        for (std::size_t i = 0; i < n; ++i)
            if (text[i] >= 'a' && text[i] <= 'z')
                text[i] = static_cast<char>(text[i] - 'a' + 'A');
    // Doubles are padded with blanks only. There is no zero flag here.
    return writeField(out, 0, text, n, width, false);
}

std::size_t formatTime(const FormatArg& arg, std::string_view style, char* out) {
    // With no style the letter defaults to d. An 'l' or 'f' after the letter selects local time
    // instead of UTC. Any remaining text is used as a strftime layout in place of the letter's
    // own, so "dl%H:%M" gives local "%H:%M".
    const char letter = style.empty() ? 'd' : style[0];
    bool local = false;
    std::string_view rest;
    if (style.size() >= 2 && (style[1] == 'l' || style[1] == 'f')) {
        local = true;
        rest = style.substr(2);
    } else if (!style.empty()) {
        rest = style.substr(1);
    }
    // The style is NUL-terminated by the caller, so 'rest' can go to strftime as is.
    const char* layout = rest.data();
    if (rest.empty()) {
        switch (letter) {
        case 'D':
            // "%-d" and "%-I" are glibc extensions that drop the zero padding.
            layout = "%A, %B %-d, %Y";
            break;
        case 'T':
            layout = "%-I:%M:%S %p";
            break;
        case 'd':
            layout = "%x";
            break;
        case 't':
            layout = "%-I:%M %p";
            break;
        default:
            return 0;
        }
    }
    // The argument is taken as seconds for time_t.
    const std::time_t t = static_cast<std::time_t>(arg.asInt64());
    std::tm tm{};
    // A time the C library cannot break down gives an empty text.
    if (!(local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)))
        return 0;
    // strftime answers 0 when the result does not fit in numberBuffer, which reads here as an
    // empty text.
    return std::strftime(out, numberBuffer, layout, &tm);
}

} // namespace

// An index at or past count fails. Doubles are truncated toward zero and clamped to the int32
// range, with NaN giving 0. Strings give 0. Other values take the low 32 bits of slot as signed,
// so the 64-bit 4294967295 reads as -1.
bool argInt32(const FormatArg* args, std::size_t count, std::size_t n, std::int32_t& value) {
    if (n >= count)
        return false;
    const FormatArg& a = args[n];
    switch (a.tag) {
    case FormatArg::tagDouble: {
        const double d = a.asDouble();
        value = std::isnan(d)    ? 0
                : d <= INT32_MIN ? INT32_MIN
                : d >= INT32_MAX ? INT32_MAX
                                 : static_cast<std::int32_t>(d);
        return true;
    }
    case FormatArg::tagString:
    case FormatArg::tagWString:
        value = 0;
        return true;
    default:
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.slot));
        return true;
    }
}

// Any tag not listed here, such as a string, answers an empty text.
std::size_t formatValue(const FormatArg& arg, std::string_view style, const FormatArg* args,
                        std::size_t count, std::int64_t& align, char* out) {
    switch (arg.tag) {
    case FormatArg::tagInt32:
    case FormatArg::tagUInt32:
    case FormatArg::tagInt64:
    case FormatArg::tagUInt64:
        return formatInteger(arg, style, align, out);
    case FormatArg::tagDouble:
        return formatDouble(arg, style, args, count, align, out);
    case FormatArg::tagTime:
        return formatTime(arg, style, out);
    default:
        return 0;
    }
}

} // namespace base::format_detail
#pragma GCC visibility pop
