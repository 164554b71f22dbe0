/* Like patterns: the pattern language's table of matches, malformed patterns,
 * the expression's life cycle, and a long pattern on a long text. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/server/likeexpression.h"

namespace likeexpression_test {

namespace {

bool Like(const std::string& pattern, const std::string& text) {
    LikeExpression e;
    return e.init(pattern) && e.match(text);
}

TEST(LikeExpression, MatchesTheTable) {
    struct Row {
        const char* pattern;
        const char* text;
        bool match;
    };
    static const Row rows[] = {
        {"a_c", "abc", true},     {"a%", "abc", true},      {"%c", "abc", true},      {"%", "abc", true},
        {"[a-c]bc", "abc", true}, {"[^x]%", "abc", true},   {"a%", "a", true},        {"%a%", "a", true},
        {"", "", true},           {"%", "", true},          {"%%", "", true},         {"_", "", false},
        {"a", "", false},         {"", "a", false},         {"\\%", "%", true},       {"\\%", "a", false},
        {"\\%", "%%", false},     {"a_c", "ac", false},     {"a_c", "abbc", false},   {"abc", "ABC", false},
        {"[^x]%", "xbc", false},  {"%b", "abc", false},     {"a%c%e", "abcde", true}, {"a%c%e", "abcd", false},
        {"%ab%ab%", "xabyab", true}, {"%aab", "aaab", true}, {"_%_", "ab", true},     {"_%_", "a", false},
        {"a]b", "a]b", true},     {"[%_]", "%", true},      {"[%_]", "x", false},     {"[a^]", "^", true},
        {"[^^]", "^", false},     {"\\[a", "[a", true},     {"%\\\\", "x\\", true},
    };
    for (const Row& row : rows) EXPECT_EQ(Like(row.pattern, row.text), row.match) << row.pattern << " / " << row.text;
}

TEST(LikeExpression, RefusesMalformedPatterns) {
    for (const char* pattern : {"[]", "[^]", "[a", "a\\", "[z-a]", "[", "[-a]", "[a-]", "[a--]", "x[^"}) {
        LikeExpression e;
        EXPECT_FALSE(e.init(pattern)) << pattern;
        EXPECT_FALSE(e.isInitialized()) << pattern;
        EXPECT_FALSE(e.match("")) << pattern;
    }
}

TEST(LikeExpression, ListRangesChainAndHoldDashes) {
    const std::string list = "a-c-e";
    EXPECT_TRUE(LikeExpression::goodInsideList(list));
    for (char c : std::string("abc-e")) EXPECT_TRUE(LikeExpression::insideList(list, c)) << c;
    for (char c : std::string("dfA`")) EXPECT_FALSE(LikeExpression::insideList(list, c)) << c;
    EXPECT_TRUE(Like("[a-c-e]", "-"));
    EXPECT_FALSE(Like("[a-c-e]", "d"));
    // Bytes compare as signed numbers: a range from a byte above 0x7F up to 'a' holds both.
    EXPECT_TRUE(Like("[\xC3-a]", "\xE9"));
}

// The byte set a list compiles to holds exactly the bytes insideList finds, for every byte value.
TEST(LikeExpression, ListSetsHoldWhatTheListHolds) {
    // Bytes above 0x7F compare as signed numbers: ranges across 0x80 wrap; ranges end on word edges.
    const auto B = [](int b) { return std::string(1, static_cast<char>(b)); };
    const std::string lists[] = {
        "a",         "abc",         "a-c",                  "a-c-e",           "?-A",
        "z-z0-9_",   "!-~",         "^-_",                  B(0x7F),           B(0xFF),
        B(0) + "-" + B(0x7F),       B(0x80) + "-" + B(0x7F), B(0xC3) + "-a",   B(0x80) + "-" + B(0xFF),
        B(0xBF) + "-" + B(0xC1),    B(1) + "-" + B(1),      B(0x80) + "-" + B(0x80) + "a",
        "0-9a-fA-F" + B(0xC0),      B(0x3F) + "-" + B(0x40), B(0xFF) + "-" + B(0),
    };
    for (const std::string& list : lists) {
        const std::string escaped = testing::PrintToString(list);
        ASSERT_TRUE(LikeExpression::goodInsideList(list)) << escaped;
        uint64_t set[4];
        LikeExpression::listSet(list, set);
        for (int b = 0; b < 256; ++b) {
            const bool inSet = (set[b >> 6] >> (b & 63)) & 1;
            EXPECT_EQ(inSet, LikeExpression::insideList(list, static_cast<char>(b))) << escaped << " byte " << b;
        }
    }
}

// A list of 100,000 bytes is one token whose set is made once; it matches one byte.
TEST(LikeExpression, LongListIsOneToken) {
    const std::string pattern = "[" + std::string(100000, 'b') + "a-c]";
    LikeExpression e;
    ASSERT_TRUE(e.init(pattern));
    EXPECT_TRUE(e.match("b"));
    EXPECT_TRUE(e.match("c"));
    EXPECT_FALSE(e.match("d"));
    EXPECT_FALSE(e.match("bb"));
    EXPECT_TRUE(Like("%[^" + std::string(100000, 'x') + "]%", "xxyxx"));
    EXPECT_FALSE(Like("%[^" + std::string(100000, 'x') + "]%", "xxxxx"));
}

TEST(LikeExpression, SecondInitKeepsTheFirstPattern) {
    LikeExpression e;
    EXPECT_FALSE(e.match("abc"));
    ASSERT_TRUE(e.init("a%"));
    EXPECT_FALSE(e.init("x"));
    EXPECT_TRUE(e.match("abc"));
    EXPECT_FALSE(e.match("xyz"));
    e.clear();
    EXPECT_FALSE(e.isInitialized());
    EXPECT_TRUE(e.init("x"));
    EXPECT_TRUE(e.match("x"));
}

TEST(LikeExpression, PatternsBeyondTheTokenLimitAreRefused) {
    EXPECT_TRUE(Like(std::string(LikeExpression::MaxTokenCount, '_'), std::string(LikeExpression::MaxTokenCount, 'x')));
    LikeExpression e;
    EXPECT_FALSE(e.init(std::string(LikeExpression::MaxTokenCount + 1, '_')));
    // Runs of '%' count as one token.
    EXPECT_TRUE(e.init(std::string(LikeExpression::MaxTokenCount * 2, '%')));
}

// 10,000 tokens against 1 MB: many '%' (the hardest shape for a matcher that
// backtracks), and one run of 10,000 tokens that matches almost everywhere.
TEST(LikeExpression, LongPatternOnLongTextStaysBounded) {
    std::string manyRuns;
    for (int i = 0; i < 5000; ++i) manyRuns += "%a";
    manyRuns += "%b";
    const std::string longRun = "%" + std::string(9998, 'a') + "b%";
    const std::string text(1 << 20, 'a');
    for (const std::string& pattern : {manyRuns, longRun}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Like(pattern, text));
        EXPECT_TRUE(Like(pattern, text + "b"));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("[ timing ] Like: %zu-byte pattern on 1 MB text, two matches: %.1f ms\n", pattern.size(), ms);
    }
}

}  // namespace

}  // namespace likeexpression_test
