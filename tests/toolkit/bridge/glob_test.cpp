/*
 * Tests compile_glob. A pattern must match the whole text byte by byte: "*" takes any run, "/" and
 * a leading "." included, and "?" takes exactly one byte. Bracket sets take ranges and "!" or "^"
 * complements, and a backslash makes the next byte plain. Malformed patterns are refused with a
 * message containing "invalid glob pattern", and a compiled glob keeps its source text.
 */
#include "toolkit/bridge/glob.hpp"

#include "support/test_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using toolkit::compile_glob;

// One row: pattern must compile, and matches is the expected result on text.
struct GlobCase {
    const char* name;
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

// question_one_byte_of_two shows "?" takes a single byte, so the two UTF-8 bytes of é need two.
// many_stars_no_match sets thirty 'a's with no 'b' against four stars and must come out false.
const GlobCase glob_cases[] = {
    // A plain label matches itself and nothing else: no case folding, no prefix, no trailing space.
    {"plain_same", "main", "main", true},
    {"plain_other_case", "main", "Main", false},
    {"plain_upper_case", "main", "MAIN", false},
    {"plain_trailing_space", "main", "main ", false},
    {"plain_longer", "main", "main2", false},
    {"plain_shorter", "main", "mai", false},
    {"plain_empty_text", "main", "", false},
    {"empty_pattern_empty_text", "", "", true},
    {"empty_pattern_some_text", "", "a", false},
    // Stars take any run, the empty one included; "/" and a leading "." are ordinary bytes.
    {"star_empty_run", "*", "", true},
    {"star_across_slash_and_dot", "*", "a/b/.c", true},
    {"star_then_suffix_alone", "*.txt", ".txt", true},
    {"star_then_suffix", "*.txt", "a.txt", true},
    {"star_then_suffix_not_at_end", "*.txt", "a.txt.bak", false},
    {"prefix_then_star_across_slash", "a*", "a/b", true},
    {"prefix_then_star_empty_run", "win-*", "win-", true},
    {"prefix_then_star_prefix_cut", "win-*", "win", false},
    {"two_stars", "**a", "a", true},
    {"stars_in_order", "*a*b*c", "xxaxxbxxc", true},
    {"stars_out_of_order", "*a*b*c", "acb", false},
    {"star_backtracks", "*ab", "aab", true},
    {"many_stars_no_match", "a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    // One byte for "?".
    {"question_any_byte", "a?c", "abc", true},
    {"question_slash", "a?c", "a/c", true},
    {"question_not_empty", "a?c", "ac", false},
    {"question_empty_text", "?", "", false},
    // Sets, ranges, complements; "]" first is literal; "-" last is literal.
    {"set_member", "[abc]x", "bx", true},
    {"set_non_member", "[abc]x", "dx", false},
    {"complement_with_bang", "[!abc]x", "dx", true},
    {"complement_with_caret", "[^abc]x", "ax", false},
    {"range_member", "[a-c]", "b", true},
    {"range_above", "[a-c]", "d", false},
    {"range_other_case", "[a-c]", "B", false},
    {"bracket_first_is_literal", "[]]", "]", true},
    {"hyphen_last_is_literal", "[a-]", "-", true},
    {"complement_of_bracket", "[!]]", "]", false},
    {"escaped_bracket_in_set", "[\\]]", "]", true},
    // An escape makes the next byte plain.
    {"escaped_star_itself", "\\*", "*", true},
    {"escaped_star_not_any", "\\*", "a", false},
    {"escaped_question_itself", "a\\?", "a?", true},
    {"escaped_question_not_any", "a\\?", "ab", false},
    // Bytes beyond ASCII compare as bytes.
    {"non_ascii_same", "caf\xc3\xa9", "caf\xc3\xa9", true},
    {"question_one_byte_of_two", "caf?", "caf\xc3\xa9", false},
    {"two_questions_two_bytes", "caf??", "caf\xc3\xa9", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, GlobMatch, testing::ValuesIn(glob_cases), test_names::NameField{});

TEST(Glob, RefusesMalformedPatterns) {
    // Covers an unclosed set, "[]" (its "]" is literal, so the set never closes), a reversed
    // range, a trailing backslash, an escape that ends inside a set, and a complement of the whole
    // byte range 0x00 to 0xff. The last is built with an explicit length so its NUL byte stays in.
    for (const std::string& pattern : std::vector<std::string>{"[abc", "[", "[]", "[!", "[z-a]", "abc\\",
                                                               "[a\\", std::string("[!\x00-\xff]", 6)}) {
        auto glob = compile_glob(pattern);
        EXPECT_FALSE(glob.ok()) << "pattern \"" << pattern << "\"";
        // The message is only read when the pattern was refused, so a wrongly accepted pattern
        // never calls error() on a success.
        if (!glob.ok()) {
            EXPECT_NE(glob.error().message.find("invalid glob pattern"), std::string::npos);
        }
    }
}

TEST(Glob, KeepsItsText) {
    auto glob = compile_glob("w[0-9]*");
    ASSERT_TRUE(glob.ok());
    // text() gives back the pattern exactly as passed in, brackets and star included.
    EXPECT_EQ(glob.value().text(), "w[0-9]*");
}

} // namespace
