// The batch's HTML page written from hand-made records: texts from the data
// escaped, failures first, one card per record, thumbnails that decode.
#include "batch/html_report.h"
#include "png_image.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using host::ImportRecord;

// Lengths 0 to 6 cover all three input remainders, so two, one and no "=" padding characters are
// each checked; the last case uses bytes above 0x7f.
TEST(HtmlReport, Base64MatchesTheStandardVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
        // The plain text is streamed after a failure so the failing case can be identified.
        EXPECT_EQ(host::base64({bytes, plain.size()}), encoded) << plain;
    }
}

TEST(HtmlReport, EscapesEveryMarkupCharacter) {
    // Both quote kinds are escaped as well as <, > and &; the output escapes the & only once, so
    // it is not escaped twice.
    EXPECT_EQ(host::escapeHtml(R"(<a href="x">'&'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    // Non-ASCII UTF-8 bytes must pass through unchanged.
    EXPECT_EQ(host::escapeHtml("plain äö"), "plain äö");
}

TEST(HtmlReport, PageShowsEveryRecordFailuresFirstWithDecodableThumbnails) {
    // A 3 by 2 RGB image needs 3 * 2 * 3 = 18 bytes, all set to 200.
    const host::preview::RgbImage thumbnail{3, 2, base::vector<std::uint8_t>(18, 200)};
    base::vector<std::uint8_t> png;
    base::string error;
    // The test stops here on failure, because the later checks compare the page against these PNG
    // bytes.
    ASSERT_TRUE(host::preview::encodePng(thumbnail, png, error)) << error;

    base::vector<ImportRecord> records(4);
    records[0].status = "imported";
    records[0].firstWarning = "<b>bold</b> & \"quoted\"";
    records[0].vertices = 12345;
    records[1].status = "crashed";
    records[1].reason = "assimp crashed reading it (<script>alert(1)</script>)";
    records[2].status = "imported";
    records[3].status = "timeout";
    records[3].reason = "gave up";
    const base::vector<base::string> names = {"a<1>.obj", "b&b.ply", "c.stl", "d'.x"};
    // Records 1 and 3 get empty thumbnails, so the page should hold two images and one
    // placeholder.
    const base::vector<base::vector<std::uint8_t>> thumbnails = {png, {}, png, {}};

    const base::string page = host::reportHtml(records, names, thumbnails, 2.5);

    // Only the two "imported" statuses count as imported; "crashed" and "timeout" both count as
    // failed; 2.5 is the seconds value passed in.
    EXPECT_NE(page.find("4 files: 2 imported, 2 failed, 2.5 s"), base::string::npos);
    // Nothing from the data reaches the page as markup.
    for (std::string_view raw : {"<script>", "<b>", "a<1>", "b&b", "d'.x", "\"quoted\""})
        EXPECT_EQ(page.find(raw), base::string::npos) << raw;
    for (std::string_view escaped : {"&lt;script&gt;alert(1)&lt;/script&gt;", "a&lt;1&gt;.obj",
                                     "b&amp;b.ply", "d&#39;.x", "&lt;b&gt;bold&lt;/b&gt; &amp;"})
        EXPECT_NE(page.find(escaped), base::string::npos) << escaped;
    EXPECT_EQ(page.find("<script"), base::string::npos);

    // One card per record; the two failures come first, in input order.
    base::vector<std::size_t> cards;
    // The prefix has no closing quote, so it matches both "card" and "card failed"; ++at moves
    // past each match before searching again.
    for (std::size_t at = 0; (at = page.find("<div class=\"card", at)) != base::string::npos; ++at)
        cards.push_back(at);
    ASSERT_EQ(cards.size(), records.size());
    constexpr std::string_view failedCard = "<div class=\"card failed\">";
    for (std::size_t i = 0; i < cards.size(); ++i)
        EXPECT_EQ(page.compare(cards[i], failedCard.size(), failedCard) == 0, i < 2) << i;
    const auto at = [&](std::string_view text) { return page.find(text); };
    // The expected order is b, d, a, c: failures 1 and 3 in input order, then imported records 0
    // and 2.
    EXPECT_LT(at("b&amp;b.ply"), at("d&#39;.x"));
    EXPECT_LT(at("d&#39;.x"), at("a&lt;1&gt;.obj"));
    EXPECT_LT(at("a&lt;1&gt;.obj"), at("c.stl"));

    // Each image is a data URI holding the PNG given, byte for byte (the
    // encoding is checked against the standard vectors above).
    const auto count = [&](const base::string& text) {
        std::size_t n = 0;
        for (std::size_t from = 0; (from = page.find(text, from)) != base::string::npos; ++from)
            ++n;
        return n;
    };
    const base::string prefix = "src=\"data:image/png;base64,";
    EXPECT_EQ(count(prefix), 2u);
    // Adding the full Base64 text and the closing quote ties each URI to the exact PNG bytes.
    EXPECT_EQ(count(prefix + host::base64(png) + "\""), 2u);
    EXPECT_NE(page.find("no picture"), base::string::npos);
}

} // namespace
