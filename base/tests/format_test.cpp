/*
 * Checks the base formatting functions against exact expected text. A table of narrow cases runs
 * through vformatString, and further tests cover name and host string arguments, UTF-16 output,
 * fixed buffers, buffers grown through an allocator callback, in-place string formatting, output
 * sinks and formatted logging. All of them share one placeholder grammar: braces holding an
 * optional argument index, an alignment after a comma and a format after a colon. The limits
 * probed include 255-character placeholders, ten arguments, truncation at whole characters,
 * allocator failure, and level filtering that happens before any argument is converted.
 */
#include <scene_assimp/base/b_format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using base::FormatArg;
using base::FormatTime;

// Starts from "previous", which no expectation contains, showing that vformatString replaces the
// output rather than appending to it.
std::string run(const char* format, const std::vector<FormatArg>& args) {
    base::string out = "previous";
    base::vformatString(out, format, args.data(), args.size());
    return std::string(out);
}

std::u16string runWide(const char16_t* format, const std::vector<FormatArg>& args) {
    base::u16string out;
    base::vformatString(out, format, args.data(), args.size());
    return std::u16string(out);
}

// Keeps only ASCII digits, so checks on locale output do not depend on separators or decimal
// marks.
std::string digitsOf(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

struct Row {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

// clang-format off
const Row kRows[] = {
    // braces
    {"a{{b}}c", {1}, "a{b}c"},
    {"a{{b}}c", {}, "a{{b}}c"},
    {"{} stays", {}, "{} stays"},
    {"a}b", {1}, "ab"},
    {"abc{0", {1}, "abc"},
    {"x{}y{", {1}, "x1y"},
    {"{a{b}", {"s"}, "s"},
    // indexes
    {"{1} {0}", {"x", "y"}, "y x"},
    {"{1} {0} {}", {"x", "y", "z"}, "y x z"},
    {"{} {0} {}", {"a", "b", "c"}, "a a c"},
    {"[{5}]", {1}, "[]"},
    {"[{1,3}]", {1}, "[   ]"},
    {"[{0,*7}]", {1}, "[]"},
    {"[{99999999999999999999999}]", {1}, "[]"},
    {"{0,*1}", {"ab", 5}, "   ab"},
    {"{0,*1}|", {"ab", -4}, "ab  |"},
    // alignment
    {"{,5}", {"ab"}, "   ab"},
    {"{,3}", {"ab"}, " ab"},
    {"{,-5}|", {"ab"}, "ab   |"},
    {"{,+5}", {"ab"}, "   ab"},
    {"{,1}", {"abc"}, "abc"},
    {"{,-2}|", {"abc"}, "abc|"},
    // integers
    {"{:x}", {255u}, "ff"},
    {"{:X}", {255u}, "FF"},
    {"{,4:x0}", {255u}, "00ff"},
    {"{,4:x}", {255u}, "  ff"},
    {"{:x@ignored}", {255u}, "ff"},
    {"{:d+}", {5}, "+5"},
    {"{:d+}", {-5}, "-5"},
    {"{,5:d+0}", {42}, "+0042"},
    {"{,5:d0}", {-42}, "-0042"},
    {"{,-5:d}|", {42}, "42   |"},
    {"{:u}", {-1}, "4294967295"},
    {"{:x}", {-1}, "ffffffff"},
    {"{:x}", {std::int64_t(-1)}, "ffffffffffffffff"},
    {"{:d}", {0xFFFFFFFFu}, "-1"},
    {"{}", {INT64_MIN}, "-9223372036854775808"},
    {"{}", {UINT64_MAX}, "18446744073709551615"},
    {"{} {}", {true, false}, "1 0"},
    {"{} {:c}", {'A', 0x141}, "65 A"},
    {"[{:z}]", {1}, "[]"},
    {"[{:e}]", {1}, "[]"},
    // byte units
    {"{:f}", {1536}, "1.50 KB"},
    {"{:f}", {2048}, "2 KB"},
    {"{:f}", {100}, "100  B"},
    {"{:f}", {0}, "0  B"},
    {"{:f}", {3u << 20}, "3 MB"},
    {"{:f}", {std::uint64_t(5) << 30}, "5 GB"},
    {"{:f}", {std::uint64_t(1) << 40}, "1024 GB"},
    {"{:k}", {1536}, "1 KB"},
    {"{:k}", {1537}, "2 KB"},
    {"{:k}", {512}, "0 KB"},
    {"{:k}", {513}, "1 KB"},
    {"{:k}", {UINT64_MAX}, "18014398509481984 KB"},
    // doubles
    {"{}", {1.5}, "1.500000"},
    {"{:f10}", {1.5}, "1.5000000000"},
    {"{:f*2}", {1.5, "x", 3}, "1.500"},
    {"[{:f*9}]", {1.5}, "[]"},
    {"{:f*1}", {2.0, -1}, "2.000000"},
    {"{:e}", {1234.5}, "1.234500e+03"},
    {"{:E2}", {1234.5}, "1.23E+03"},
    {"{:g}", {0.0001}, "0.0001"},
    {"{:G}", {1e-10}, "1E-10"},
    {"{:f2}", {-0.005}, "-0.01"},
    {"{,8:f2}", {3.14159}, "    3.14"},
    {"{,-8:f2}|", {3.14159f}, "3.14    |"},
    {"{:f0}", {1e20}, "100000000000000000000"},
    {"[{:d}]", {1.0}, "[]"},
    // strings
    {"[{}]", {static_cast<const char*>(nullptr)}, "[]"},
    {"[{}]", {nullptr}, "[]"},
    {"[{}]", {std::string_view("abcdef").substr(1, 3)}, "[bcd]"},
    {"[{}]", {std::string_view("ab\0cd", 5)}, "[ab]"},
    {"{}", {u"h\u00e9llo"}, "h\xc3\xa9llo"},
    {"{:65001}", {u"h\u00e9llo"}, "h\xc3\xa9llo"},
    {"{:1252}", {u"h\u00e9llo"}, "h\xe9llo"},
    {"{:*1}", {u"h\u00e9", 1252}, "h\xe9"},
    {"{:1252}", {u"a\u4e00b"}, "a?b"},
    {"[{:77777}]", {u"x"}, "[]"},
    {"{}", {u"\U0001F600"}, "\xf0\x9f\x98\x80"},
    {"{}", {u"a\xd800z"}, "a\xef\xbf\xbdz"},
    {"{,4}", {std::u16string_view(u"abcd").substr(0, 2)}, "  ab"},
    // times
    {"{:u%Y-%m-%d %H:%M:%S}", {FormatTime{1700000000}}, "2023-11-14 22:13:20"},
    {"{:D}", {FormatTime{0}}, "Thursday, January 1, 1970"},
    {"{:T}", {FormatTime{13 * 3600 + 5 * 60 + 9}}, "1:05:09 PM"},
    {"{:t}", {FormatTime{13 * 3600 + 5 * 60 + 9}}, "1:05 PM"},
    {"{:d}", {FormatTime{0}}, "01/01/70"},
    {"{}", {FormatTime{0}}, "01/01/70"},
    {"[{:q}]", {FormatTime{0}}, "[]"},
    // intervals
    {"{:t}", {0}, "0 seconds"},
    {"{:t}", {250}, "250 milliseconds"},
    {"{:t}", {1000}, "1 second"},
    {"{:t}", {123000}, "2 minutes 3 seconds"},
    {"{:t}", {3605000}, "1 hour 5 seconds"},
    {"{:t1}", {1234}, "1 second"},
    {"{:t2}", {999999}, "16 minutes 40 seconds"},
};
// clang-format on

TEST(FormatGrammar, Produces) {
    // Each placeholder uses one slot of the automatic numbering even when it names an index, so in
    // "{} {0} {}" the third takes index 2 and prints c. The rows also fix rounding: {:k} on 1536
    // is 1536 / 1024 = 1.5 and prints 1 KB, while 1537 prints 2 KB, and 512 and 513 give 0 and 1.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(run(row.format, row.args), row.expected);
    }
}

// name_id and base::string arguments print their text, and a null name_id prints nothing. A
// std::u16string argument is converted to narrow text.
TEST(FormatGrammarTest, NameIdAndHostStringsPassTheirText) {
    const base::name_id name("format_test_name");
    const base::string text = "host";
    EXPECT_EQ(run("{}:{}", {name, text}), "format_test_name:host");
    EXPECT_EQ(base::format("{} {}", base::name_id(), text), " host");
    EXPECT_EQ(base::format("{}-{}", std::string("std"), std::u16string(u"w")), "std-w");
}

// Between the braces sit '0' and 254 spaces, 255 characters, which still formats 7. One more space
// makes 256, and output ends at the opening brace, leaving only "<".
TEST(FormatGrammarTest, PlaceholderOf256CharactersEndsOutput) {
    const std::string body255(255, ' ');
    EXPECT_EQ(run(("<{0" + body255.substr(1) + "}>").c_str(), {7}), "<7>");
    EXPECT_EQ(run(("<{0" + body255 + "}>").c_str(), {7}), "<");
}

TEST(FormatGrammarTest, WidthAbove255StaysAlignment) {
    EXPECT_EQ(run("{,255:d0}", {7}), std::string(254, '0') + "7");
    // 300 = width 255 + alignment 45, which the 255-wide text already exceeds.
    EXPECT_EQ(run("{,300:d}", {7}).size(), 255u);
}

// An empty FormatArg ends the list, so only index 0 is reachable, and both later placeholders
// print nothing although "c" is present. With twelve arguments, index 9 prints but index 10 does
// not, since only ten are read.
TEST(FormatGrammarTest, ArgumentListEndsAtTheFirstEmptyTagAndAtTen) {
    std::vector<FormatArg> args{"a", FormatArg(), "c"};
    EXPECT_EQ(run("{}|{}|{2}", args), "a||");
    std::vector<FormatArg> many(12, FormatArg(1));
    EXPECT_EQ(run("{9}[{10}]", many), "1[]");
}

// Going by the digits, 1234.5 keeps two decimals by default, and {:n3} keeps three.
TEST(FormatGrammarTest, LocaleLettersGiveTheDigits) {
    EXPECT_EQ(digitsOf(run("{:n}", {1234567})), "1234567");
    EXPECT_EQ(run("{:n}", {-12}).front(), '-');
    EXPECT_EQ(digitsOf(run("{:n}", {1234.5})), "123450");
    EXPECT_EQ(digitsOf(run("{:n3}", {0.25})), "0250");
    EXPECT_EQ(digitsOf(run("{:t}", {1500})), "15");
}

// The same grammar drives UTF-16 output. Narrow UTF-8 arguments are converted, including a
// character needing a surrogate pair, and a code page after the colon decodes a narrow argument.
// In "a{{{0}}}{", the doubled braces print once and the lone trailing brace is dropped.
TEST(FormatWide, SameGrammarOnUtf16) {
    EXPECT_EQ(runWide(u"{,5}|{,-3}|", {u"ab", u"c"}), u"   ab|c  |");
    EXPECT_EQ(runWide(u"{:x} {:f}", {255u, 1536}), u"ff 1.50 KB");
    EXPECT_EQ(runWide(u"{}", {"h\xc3\xa9\xf0\x9f\x98\x80"}), u"h\u00e9\U0001F600");
    EXPECT_EQ(runWide(u"{,3:1252}", {"\xe9"}), u"  \u00e9");
    EXPECT_EQ(runWide(u"{:D}", {FormatTime{0}}), u"Thursday, January 1, 1970");
    EXPECT_EQ(runWide(u"{:c}", {0xE9}), u"\u00e9");
    EXPECT_EQ(runWide(u"a{{{0}}}{", {1.25}), u"a{1.250000}");
    char16_t buffer[8];
    EXPECT_EQ(base::formatBuffer(buffer, 8, u"{}-{}", 12, u"x"), 4);
    EXPECT_EQ(std::u16string(buffer), u"12-x");
}

// Every cut of a text with multi-byte characters keeps whole characters only.
TEST(FormatFixedBuffer, TruncatesAtCharacterBoundaries) {
    // full is 8 bytes, and its whole-character prefixes are exactly the lengths listed in whole.
    // Capacities 0 to 10 reach every cut plus two with room to spare, each tried with the text as
    // the format itself and through a placeholder.
    const std::string full = "a\xf0\x9f\x98\x80"
                             "b\xc3\xa9";
    for (std::size_t capacity = 0; capacity <= full.size() + 2; ++capacity) {
        SCOPED_TRACE(capacity);
        for (bool verbatim : {false, true}) {
            auto buffer = std::make_unique<char[]>(capacity + 1);
            // The byte past capacity is set to 'Z', so any write beyond the allowed space shows at
            // buffer[capacity]. A capacity of 0 writes not even a terminator.
            std::memset(buffer.get(), 'Z', capacity + 1);
            const int n = verbatim ? base::formatBuffer(buffer.get(), capacity, full.c_str())
                                   : base::formatBuffer(buffer.get(), capacity, "{}", full);
            if (capacity == 0) {
                EXPECT_EQ(n, 0);
                EXPECT_EQ(buffer[0], 'Z');
                continue;
            }
            EXPECT_EQ(buffer[capacity], 'Z');
            const std::string kept(buffer.get());
            EXPECT_EQ(static_cast<int>(kept.size()), n);
            EXPECT_LT(kept.size(), capacity);
            EXPECT_EQ(full.compare(0, kept.size(), kept), 0);
            const std::size_t whole[] = {0, 1, 5, 6, 8};
            EXPECT_NE(std::find(std::begin(whole), std::end(whole), kept.size()), std::end(whole))
                << kept.size();
            // A cut drops at most three bytes beyond what fits. With capacity 4, three bytes are
            // usable, only 'a' is whole among them, and 1 + 3 >= 3 holds.
            EXPECT_GE(kept.size() + 3, std::min(capacity - 1, full.size()));
        }
    }
}

// Capacity 3 leaves two units besides the terminator, too few for 'a' and the surrogate pair, so
// the pair is dropped whole and 1 is returned. Capacity 4 fits all three units, and capacity 1
// holds only the terminator.
TEST(FormatFixedBuffer, WideKeepsSurrogatePairs) {
    char16_t buffer[4] = {u'Z', u'Z', u'Z', u'Z'};
    EXPECT_EQ(base::formatBuffer(buffer, 3, u"{}", u"a\U0001F600"), 1);
    EXPECT_EQ(std::u16string(buffer), u"a");
    EXPECT_EQ(base::formatBuffer(buffer, 4, u"{}", u"a\U0001F600"), 3);
    EXPECT_EQ(base::formatBuffer(buffer, 1, u"{}", 5), 0);
    EXPECT_EQ(buffer[0], 0);
}

// With 8 chars, the result is cut to 7 plus the terminator, and 7 is returned, the count written
// rather than the length needed; padding is cut the same way. A null buffer gives 0, and none of
// these calls changes the heap's allocation count.
TEST(FormatFixedBuffer, PlainTruncationAndNoHostHeap) {
    char buffer[8];
    const auto before = base::heapStats().allocations;
    EXPECT_EQ(base::formatBuffer(buffer, sizeof(buffer), "hello {}", "world"), 7);
    EXPECT_STREQ(buffer, "hello w");
    EXPECT_EQ(base::formatBuffer(buffer, sizeof(buffer), "{,30}", 1), 7);
    EXPECT_STREQ(buffer, "       ");
    EXPECT_EQ(base::formatBuffer(nullptr, 5, "x"), 0);
    EXPECT_EQ(base::heapStats().allocations, before);
}

// Records every request and fails from the given call on (freeing the block).
struct TestAllocator {
    std::vector<std::size_t> requests;
    // Number of calls that succeed; each later call frees the block it was given and returns
    // nullptr. SIZE_MAX never fails.
    std::size_t failFrom = SIZE_MAX;
    // Blocks currently held, so a block leaked after a failed growth shows as nonzero.
    int live = 0;

    static void* callback(void* user, void* block, std::size_t, std::size_t bytes) {
        auto& self = *static_cast<TestAllocator*>(user);
        self.requests.push_back(bytes);
        if (self.requests.size() > self.failFrom) {
            if (block)
                --self.live;
            std::free(block);
            return nullptr;
        }
        if (!block)
            ++self.live;
        return std::realloc(block, bytes);
    }
};

// The first block is sized before the result length is known. The 9-character result does not fit,
// so one growth follows, and the reported capacity is 13, the 14-byte block less its terminator.
// An empty UTF-16 format still gets a block, sized in bytes.
TEST(FormatGrowable, GrowsToNeededPlusFour) {
    TestAllocator alloc;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    EXPECT_EQ(
        base::formatGrow(buffer, capacity, TestAllocator::callback, &alloc, "abc{}", "defghi"), 9);
    EXPECT_STREQ(buffer, "abcdefghi");
    EXPECT_EQ(capacity, 13u);
    EXPECT_EQ(alloc.requests, (std::vector<std::size_t>{8, 14})); // 3+4+1, 9+4+1
    std::free(buffer);

    char16_t* wide = nullptr;
    capacity = 0;
    alloc.requests.clear();
    EXPECT_EQ(base::formatGrow(wide, capacity, TestAllocator::callback, &alloc, u""), 0);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(alloc.requests, (std::vector<std::size_t>{10})); // (0+4+1) * 2 bytes
    std::free(wide);
}

// The first request succeeds and the growth fails; the callback frees the first block, so
// formatGrow returns -1 with buffer and capacity reset and live back at 0. The block from
// formatHostAllocator is released with StdAllocPolicy::deallocateBytes.
TEST(FormatGrowable, FailingAllocatorGivesMinusOneAndNoBuffer) {
    TestAllocator alloc;
    alloc.failFrom = 1;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    EXPECT_EQ(
        base::formatGrow(buffer, capacity, TestAllocator::callback, &alloc, "abc{}", "defghi"), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(alloc.live, 0);

    char* host = nullptr;
    capacity = 0;
    EXPECT_EQ(base::formatGrow(host, capacity, base::formatHostAllocator, nullptr, "{}{}",
                               std::string(100, 'x'), 1),
              101);
    EXPECT_EQ(std::string(host), std::string(100, 'x') + "1");
    base::StdAllocPolicy::deallocateBytes(host);
}

// The destination may also be an argument: "abc" formatted twice into itself gives "abc-abc", 7
// characters, and 300 characters double to 600. An empty result empties the string and returns 0.
TEST(FormatString, ReplacesAndMayAliasAnArgument) {
    base::string s = "abc";
    EXPECT_EQ(base::formatString(s, "{}-{}", s, s), 7u);
    EXPECT_EQ(s, "abc-abc");
    base::string longText(300, 'q');
    EXPECT_EQ(base::formatString(longText, "{}{}", longText, longText), 600u);
    EXPECT_EQ(longText, base::string(600, 'q'));
    EXPECT_EQ(base::formatString(s, "{}", ""), 0u);
    EXPECT_TRUE(s.empty());
}

// Refuses any write that would take its total past the limit, taking nothing from that write;
// returning false makes formatOut fail.
class RefusingOut final : public base::FormatOutA {
public:
    explicit RefusingOut(std::size_t limit) : m_limit(limit) {}
    bool write(const char* text, std::size_t count) override {
        if (received.size() + count > m_limit)
            return false;
        received.append(text, count);
        return true;
    }
    std::string received;

private:
    std::size_t m_limit;
};

// formatOut returns the characters delivered, 11 here. When the output cannot stay within the
// sink's limit, whether built from placeholders or copied verbatim, the call returns -1.
TEST(FormatSink, CountsOrFailsWithMinusOne) {
    RefusingOut open(100);
    EXPECT_EQ(base::formatOut(open, "{} and {,3}", "one", 2), 11);
    EXPECT_EQ(open.received, "one and   2");
    RefusingOut tight(4);
    EXPECT_EQ(base::formatOut(tight, "{} and {}", "one", 2), -1);
    RefusingOut verbatim(2);
    EXPECT_EQ(base::formatOut(verbatim, "abc"), -1);
}

// Converting it is observable, so a filtered message proves it was not formatted.
struct Observable {
    mutable int conversions = 0;
    // Each conversion to text increments conversions, which is mutable so this const operator can
    // change it.
    operator std::string_view() const {
        ++conversions;
        return "seen";
    }
};

// A message whose level lies past the log's maximum is dropped before its arguments are converted,
// so conversions stays 0. An accepted message converts the argument once and records the channel
// and level as given.
TEST(FormatLog, LevelFilterComesBeforeFormatting) {
    base::CaptureLog log;
    log.setMaxLevel(base::logWarning);
    Observable value;
    base::logFormatted(log, base::logIO, base::logInfo, "{}", value);
    EXPECT_EQ(value.conversions, 0);
    EXPECT_TRUE(log.entries().empty());
    base::logFormatted(log, base::logIO, base::logWarning, "x {}", value);
    EXPECT_EQ(value.conversions, 1);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "x seen");
    EXPECT_EQ(log.entries()[0].channel, base::logIO);
    EXPECT_EQ(log.entries()[0].level, base::logWarning);
}

// Without a log argument, messages go to log(), here the ScopedLog capture. With no arguments, the
// format is logged verbatim, braces included. The empty and the null format produce no entry, and
// a 3000-character result is kept whole.
TEST(FormatLog, VerbatimEmptyAndLongMessages) {
    base::CaptureLog log;
    base::ScopedLog scoped(log);
    base::logFormatted(base::logAll, base::logError, "{} stays {{");
    base::logFormatted(base::logAll, base::logError, "");
    base::logFormatted(base::logAll, base::logError, nullptr, 1);
    const std::string longText(3000, 'L');
    base::logFormatted(base::logScene, base::logDebug, "<{}>", longText);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "{} stays {{");
    EXPECT_EQ(std::string(messages[1]), "<" + longText + ">");
}

} // namespace
