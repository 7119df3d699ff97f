#include "toolkit/bridge/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using toolkit::compile_glob;

struct GlobCase {
    std::string pattern;
    std::string text;
    bool matches;
};

class GlobMatch : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesTheWholeLabel) {
    const auto& c = GetParam();
    auto glob = compile_glob(c.pattern);
    ASSERT_TRUE(glob.ok()) << glob.error().message;
    EXPECT_EQ(glob.value().matches(c.text), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    testing::Values(
        // A plain label matches itself and nothing else: no case folding, no prefix, no trailing space.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false}, GlobCase{"main", "MAIN", false},
        GlobCase{"main", "main ", false}, GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
        GlobCase{"main", "", false}, GlobCase{"", "", true}, GlobCase{"", "a", false},
        // Stars take any run, the empty one included; "/" and a leading "." are ordinary bytes.
        GlobCase{"*", "", true}, GlobCase{"*", "a/b/.c", true}, GlobCase{"*.txt", ".txt", true},
        GlobCase{"*.txt", "a.txt", true}, GlobCase{"*.txt", "a.txt.bak", false}, GlobCase{"a*", "a/b", true},
        GlobCase{"win-*", "win-", true}, GlobCase{"win-*", "win", false}, GlobCase{"**a", "a", true},
        GlobCase{"*a*b*c", "xxaxxbxxc", true}, GlobCase{"*a*b*c", "acb", false}, GlobCase{"*ab", "aab", true},
        GlobCase{"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // One byte for "?".
        GlobCase{"a?c", "abc", true}, GlobCase{"a?c", "a/c", true}, GlobCase{"a?c", "ac", false},
        GlobCase{"?", "", false},
        // Sets, ranges, complements; "]" first is literal; "-" last is literal.
        GlobCase{"[abc]x", "bx", true}, GlobCase{"[abc]x", "dx", false}, GlobCase{"[!abc]x", "dx", true},
        GlobCase{"[^abc]x", "ax", false}, GlobCase{"[a-c]", "b", true}, GlobCase{"[a-c]", "d", false},
        GlobCase{"[a-c]", "B", false}, GlobCase{"[]]", "]", true}, GlobCase{"[a-]", "-", true},
        GlobCase{"[!]]", "]", false}, GlobCase{"[\\]]", "]", true},
        // An escape makes the next byte plain.
        GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"a\\?", "a?", true},
        GlobCase{"a\\?", "ab", false},
        // Bytes beyond ASCII compare as bytes.
        GlobCase{"caf\xc3\xa9", "caf\xc3\xa9", true}, GlobCase{"caf?", "caf\xc3\xa9", false},
        GlobCase{"caf??", "caf\xc3\xa9", true}));

TEST(Glob, RefusesMalformedPatterns) {
    for (const std::string& pattern : std::vector<std::string>{"[abc", "[", "[]", "[!", "[z-a]", "abc\\",
                                                               "[a\\", std::string("[!\x00-\xff]", 6)}) {
        auto glob = compile_glob(pattern);
        EXPECT_FALSE(glob.ok()) << "pattern \"" << pattern << "\"";
        if (!glob.ok()) {
            EXPECT_NE(glob.error().message.find("invalid glob pattern"), std::string::npos);
        }
    }
}

TEST(Glob, KeepsItsText) {
    auto glob = compile_glob("w[0-9]*");
    ASSERT_TRUE(glob.ok());
    EXPECT_EQ(glob.value().text(), "w[0-9]*");
}

} // namespace
