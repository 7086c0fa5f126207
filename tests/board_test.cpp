// The ranking server's small parts that decide what a stranger's request can do: names, their
// escaping on the page, the rate limit and the key that tells a run sent twice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "board/names.h"
#include "board/ranking_page.h"
#include "board/rate_limit.h"
#include "board/run_key.h"

namespace {

// Checks four helpers by direct calls, with no server, network or waiting. Name rules run from a
// table of NameCase rows, so a new rule needs only a new row. The rate tests pass in their own
// time points, and calls on one RateLimit build on the tokens earlier calls took, so their order
// matters. The page and key tests compare exact text.
struct NameCase {
    const char* what;
    std::string raw;
    bool taken;
    // Left empty in a taken row, it skips the comparison of the stored name, so the two multi-byte
    // rows check acceptance alone.
    std::string stored;  // when taken
};

TEST(BoardNames, TakesOnlyShortPrintableUtf8) {
    // Length counts code points, not bytes: 24 four-byte characters (96 bytes) pass, while 25
    // ASCII letters fail.
    const NameCase cases[] = {
        {"plain", "Ann", true, "Ann"},
        {"spaces trimmed, inner kept", "  Ann  Lee ", true, "Ann  Lee"},
        {"24 letters", std::string(24, 'a'), true, std::string(24, 'a')},
        {"24 code points of two bytes", [] { std::string s; for (int i = 0; i < 24; ++i) s += "\xC3\xA9"; return s; }(), true, ""},
        {"24 code points of four bytes", [] { std::string s; for (int i = 0; i < 24; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), true, ""},
        {"markup is a name like any other", "<script>", true, "<script>"},
        {"25 letters", std::string(25, 'a'), false, ""},
        {"25 code points of two bytes", [] { std::string s; for (int i = 0; i < 25; ++i) s += "\xC3\xA9"; return s; }(), false, ""},
        {"empty", "", false, ""},
        {"spaces only", "    ", false, ""},
        {"NUL inside", std::string("a\0b", 3), false, ""},
        {"tab", "a\tb", false, ""},
        {"newline", "a\nb", false, ""},
        {"DEL", "a\x7F", false, ""},
        {"C1 control U+0085", "a\xC2\x85", false, ""},
        {"C1 control U+009F", "\xC2\x9F", false, ""},
        {"U+00A0 is printable", "a\xC2\xA0" "b", true, "a\xC2\xA0" "b"},
        {"a lone continuation byte", "a\x80", false, ""},
        {"a lead byte at the end", "ab\xC3", false, ""},
        {"an overlong slash", "\xC0\xAF", false, ""},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, ""},
        {"a surrogate", "\xED\xA0\x80", false, ""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, ""},
        {"an F5 byte", "\xF5\x80\x80\x80", false, ""},
        {"a four-byte lead cut short", "\xF0\x9F\x98", false, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh strings for each row, so a problem text left by one case can't satisfy the next.
        std::string name, problem;
        EXPECT_EQ(CheckName(c.raw, name, problem), c.taken);
        if (c.taken) {
            EXPECT_EQ(problem, "");
            if (!c.stored.empty()) {
                EXPECT_EQ(name, c.stored);
            }
        } else {
            EXPECT_NE(problem, "");
        }
    }
}

TEST(BoardPage, EscapesEverythingThatCouldBeMarkup) {
    EXPECT_EQ(EscapeHtml("<script>alert('x') & \"y\"</script>"),
              "&lt;script&gt;alert(&#39;x&#39;) &amp; &quot;y&quot;&lt;/script&gt;");
    EXPECT_EQ(EscapeHtml("\xE6\x97\xA5 plain"), "\xE6\x97\xA5 plain");
    // Text that already looks escaped is escaped again, so the page shows exactly what was typed.
    EXPECT_EQ(EscapeHtml("&amp;"), "&amp;amp;");

    RankingSlice slice;
    slice.total = 1;
    // The 7 here is the number that must turn up in the replay link below.
    slice.runs.push_back(RankedRun{1, 7, "<b onmouseover=\"x\">", 100, "2027-01-02T03:04:05Z"});
    std::string page = RankingPageHtml(slice, 1, true);
    // The space after the b keeps tags such as <body> from matching.
    EXPECT_EQ(page.find("<b "), std::string::npos);
    EXPECT_NE(page.find("&lt;b onmouseover=&quot;x&quot;&gt;"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/play/?replay=/api/runs/7/replay\">Watch</a>"), std::string::npos);
    EXPECT_EQ(RankingPageHtml(slice, 1, false).find("Watch"), std::string::npos);
}

TEST(BoardRateLimit, BurstThenTheRate) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    RateLimit limit(3);  // one token every 20 s
    const RateLimit::Clock::time_point start{};
    // Take returns 0 when it grants a token, otherwise the whole seconds to wait.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limit.Take("a", start), 0u) << "burst " << i;
    EXPECT_EQ(limit.Take("a", start), 20u);
    EXPECT_EQ(limit.Take("b", start), 0u) << "another address has its own bucket";
    // Five of the 20 seconds have passed, leaving 15; the refusal before it did not lengthen the
    // wait.
    EXPECT_EQ(limit.Take("a", start + seconds(5)), 15u);
    // Half a second remains and is rounded up, because 0 would read as granted.
    EXPECT_EQ(limit.Take("a", start + seconds(19) + milliseconds(500)), 1u) << "never 0 while refused";
    EXPECT_EQ(limit.Take("a", start + seconds(20)), 0u);
    EXPECT_EQ(limit.Take("a", start + seconds(20)), 20u);
    // The long gap would earn 179 tokens at this rate, yet three are granted and the fourth call
    // is refused.
    EXPECT_EQ(limit.Take("a", start + seconds(3600)), 0u) << "refilled, but only to the burst";
    EXPECT_EQ(limit.Take("a", start + seconds(3600)), 0u);
    EXPECT_EQ(limit.Take("a", start + seconds(3600)), 0u);
    EXPECT_EQ(limit.Take("a", start + seconds(3600)), 20u);
    // A clock that goes back (it is steady, but callers pass it in) takes nothing away.
    EXPECT_EQ(limit.Take("b", start - seconds(100)), 0u);

    // A rate of 0 turns the limit off.
    RateLimit none(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(none.Take("a", start), 0u);
}

TEST(BoardRateLimit, ManyAddressesForgetOnlyFullBuckets) {
    RateLimit limit(1);
    const RateLimit::Clock::time_point start{};
    // One token a minute and no time passing: every bucket is empty after its call, so forgetting
    // one would wrongly grant a second.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(limit.Take("10.0." + std::to_string(i), start), 0u);
    // Past the table's pruning, the addresses still limited stay limited...
    EXPECT_GT(limit.Take("10.0.5", start), 0u);
    EXPECT_GT(limit.Take("10.0.19999", start), 0u);
    // ...and those refilled start full, as they would anyway.
    EXPECT_EQ(limit.Take("10.0.5", start + std::chrono::seconds(60)), 0u);
}

TEST(BoardRateLimit, KeysAnIpv6ClientByItsNetwork) {
    EXPECT_EQ(RateLimitKey("192.0.2.7"), "192.0.2.7");
    // The first four groups, 64 bits, make the key; otherwise a client could change address within
    // its network for a new bucket.
    EXPECT_EQ(RateLimitKey("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(RateLimitKey("2001:db8:1:2:ffff::1"), RateLimitKey("2001:db8:1:2::9"));
    EXPECT_NE(RateLimitKey("2001:db8:1:2::1"), RateLimitKey("2001:db8:1:3::1"));
    // An IPv4 address mapped into IPv6 shares the bucket of its plain form.
    EXPECT_EQ(RateLimitKey("::ffff:192.0.2.7"), "192.0.2.7");
    // Text that is no address comes back unchanged and serves as its own key.
    EXPECT_EQ(RateLimitKey("not an address"), "not an address");
    EXPECT_EQ(RateLimitKey(""), "");
    EXPECT_EQ(RateLimitKey("::::"), "::::");
}

TEST(BoardRunKey, IsTheSha256OfTheEvents) {
    EXPECT_EQ(RunKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(RunKey(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Moving one event by a single frame, 61 to 62, gives another key.
    EXPECT_NE(RunKey("60 +Z\n61 -Z\n"), RunKey("60 +Z\n62 -Z\n"));
}

}  // namespace
