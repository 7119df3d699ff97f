#include "toolkit/semver.hpp"

#include "support/test_names.hpp"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

struct ParsedCase {
    const char* name;
    const char* input;
    Version expected;
};

const ParsedCase parsed_cases[] = {
    {"app_version", "0.2.0", {0, 2, 0, "", ""}},
    {"all_zero", "0.0.0", {0, 0, 0, "", ""}},
    {"two_digit_numbers", "10.20.30", {10, 20, 30, "", ""}},
    {"pre_release", "1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
    {"build", "1.2.3+build.5", {1, 2, 3, "", "build.5"}},
    {"pre_release_and_build", "1.0.0-rc.1+build.123", {1, 0, 0, "rc.1", "build.123"}},
    {"pre_release_alphanumeric_with_leading_zero", "1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
    {"pre_release_zero", "1.0.0-0", {1, 0, 0, "0", ""}},
    {"pre_release_of_hyphens", "1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
    {"build_with_leading_zeros", "1.0.0+001", {1, 0, 0, "", "001"}},
    {"hyphens_in_both_parts", "1.0.0-a-b+c-d", {1, 0, 0, "a-b", "c-d"}},
    {"long_build", "1.0.0+0.build.1-rc.10000aaa-kk-0.1", {1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"}},
    {"largest_numbers",
     "18446744073709551615.18446744073709551615.18446744073709551615",
     {18446744073709551615u, 18446744073709551615u, 18446744073709551615u, "", ""}},
};

class ParsedVersion : public testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedVersion, ReadsEveryPart) {
    Result<Version> parsed = parse_version(GetParam().input);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Semver, ParsedVersion, testing::ValuesIn(parsed_cases), test_names::NameField{});

const test_names::NamedText rejected_cases[] = {
    {"empty", ""},
    {"one_part", "1"},
    {"two_parts", "1.2"},
    {"empty_patch", "1.2."},
    {"empty_minor", "1..3"},
    {"empty_major", ".1.2"},
    {"four_parts", "1.2.3.4"},
    {"major_leading_zero", "01.2.3"},
    {"minor_leading_zero", "1.02.3"},
    {"patch_leading_zero", "1.2.03"},
    {"double_zero", "00.0.0"},
    {"leading_v", "v1.2.3"},
    {"leading_space", " 1.2.3"},
    {"trailing_space", "1.2.3 "},
    {"trailing_line_feed", "1.2.3\n"},
    {"negative_major", "-1.2.3"},
    {"negative_patch", "1.2.-3"},
    {"leading_plus_sign", "+1.2.3"},
    {"empty_pre_release", "1.2.3-"},
    {"empty_build", "1.2.3+"},
    {"empty_pre_release_before_build", "1.2.3-+build"},
    {"numeric_pre_release_with_leading_zero", "1.2.3-01"},
    {"numeric_pre_release_part_with_leading_zero", "1.2.3-rc.01"},
    {"empty_pre_release_part", "1.2.3-a..b"},
    {"pre_release_ending_in_dot", "1.2.3-a."},
    {"empty_build_part", "1.2.3+a..b"},
    {"build_starting_with_dot", "1.2.3+.a"},
    {"underscore_in_pre_release", "1.2.3-a_b"},
    {"two_plus_signs", "1.2.3+build+x"},
    {"non_ascii_pre_release", "1.2.3-\xc3\xa9"},
    {"letters", "a.b.c"},
    {"letter_for_patch", "1.2.x"},
    {"major_overflowing", "18446744073709551616.0.0"},
    {"minor_overflowing", "0.18446744073709551616.0"},
    {"patch_overflowing", "0.0.99999999999999999999999"},
};

class RejectedVersion : public testing::TestWithParam<test_names::NamedText> {};

TEST_P(RejectedVersion, IsAnErrorNamingTheText) {
    Result<Version> parsed = parse_version(GetParam().text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find("invalid version"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Semver, RejectedVersion, testing::ValuesIn(rejected_cases), test_names::NameField{});

} // namespace
} // namespace toolkit
