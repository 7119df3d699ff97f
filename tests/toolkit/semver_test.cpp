#include "toolkit/semver.hpp"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

struct ParsedCase {
    const char* input;
    Version expected;
};

const ParsedCase parsed_cases[] = {
    {"0.2.0", {0, 2, 0, "", ""}},
    {"0.0.0", {0, 0, 0, "", ""}},
    {"10.20.30", {10, 20, 30, "", ""}},
    {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
    {"1.2.3+build.5", {1, 2, 3, "", "build.5"}},
    {"1.0.0-rc.1+build.123", {1, 0, 0, "rc.1", "build.123"}},
    {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
    {"1.0.0-0", {1, 0, 0, "0", ""}},
    {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
    {"1.0.0+001", {1, 0, 0, "", "001"}},
    {"1.0.0-a-b+c-d", {1, 0, 0, "a-b", "c-d"}},
    {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", {1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"}},
    {"18446744073709551615.18446744073709551615.18446744073709551615",
     {18446744073709551615u, 18446744073709551615u, 18446744073709551615u, "", ""}},
};

class ParsedVersion : public testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedVersion, ReadsEveryPart) {
    Result<Version> parsed = parse_version(GetParam().input);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Semver, ParsedVersion, testing::ValuesIn(parsed_cases));

const char* const rejected_cases[] = {
    "",
    "1",
    "1.2",
    "1.2.",
    "1..3",
    ".1.2",
    "1.2.3.4",
    "01.2.3",
    "1.02.3",
    "1.2.03",
    "00.0.0",
    "v1.2.3",
    " 1.2.3",
    "1.2.3 ",
    "1.2.3\n",
    "-1.2.3",
    "1.2.-3",
    "+1.2.3",
    "1.2.3-",
    "1.2.3+",
    "1.2.3-+build",
    "1.2.3-01",
    "1.2.3-rc.01",
    "1.2.3-a..b",
    "1.2.3-a.",
    "1.2.3+a..b",
    "1.2.3+.a",
    "1.2.3-a_b",
    "1.2.3+build+x",
    "1.2.3-\xc3\xa9",
    "a.b.c",
    "1.2.x",
    "18446744073709551616.0.0",
    "0.18446744073709551616.0",
    "0.0.99999999999999999999999",
};

class RejectedVersion : public testing::TestWithParam<const char*> {};

TEST_P(RejectedVersion, IsAnErrorNamingTheText) {
    Result<Version> parsed = parse_version(GetParam());
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find("invalid version"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Semver, RejectedVersion, testing::ValuesIn(rejected_cases));

} // namespace
} // namespace toolkit
