#include "toolkit/url.hpp"

#include "support/test_names.hpp"
#include "toolkit/fatal.hpp"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

struct ParsedCase {
    const char* name;
    const char* input;
    const char* scheme;
    const char* host;
    std::optional<uint16_t> port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::optional<uint16_t> port_or_default;
    std::optional<std::string_view> domain;
    const char* text;
};

const ParsedCase parsed_cases[] = {
    {"ip_host_with_port",
     "http://127.0.0.1:3000/",
     "http",
     "127.0.0.1",
     3000,
     "/",
     {},
     {},
     3000,
     {},
     "http://127.0.0.1:3000/"},
    {"domain_with_port",
     "http://localhost:3000/",
     "http",
     "localhost",
     3000,
     "/",
     {},
     {},
     3000,
     "localhost",
     "http://localhost:3000/"},
    {"scheme_and_host_lowercased",
     "HTTPS://Example.COM",
     "https",
     "example.com",
     {},
     "/",
     {},
     {},
     443,
     "example.com",
     "https://example.com/"},
    {"no_path_is_root",
     "http://example.com",
     "http",
     "example.com",
     {},
     "/",
     {},
     {},
     80,
     "example.com",
     "http://example.com/"},
    {"query_and_fragment",
     "app://localhost/index.html?x=1&y#top",
     "app",
     "localhost",
     {},
     "/index.html",
     "x=1&y",
     "top",
     {},
     "localhost",
     "app://localhost/index.html?x=1&y#top"},
    {"app_scheme_without_path",
     "app://localhost",
     "app",
     "localhost",
     {},
     "/",
     {},
     {},
     {},
     "localhost",
     "app://localhost/"},
    {"file_with_empty_host",
     "file:///home/user/a.html",
     "file",
     "",
     {},
     "/home/user/a.html",
     {},
     {},
     {},
     {},
     "file:///home/user/a.html"},
    {"file_with_nothing_after_the_slashes", "file://", "file", "", {}, "/", {}, {}, {}, {}, "file:///"},
    {"ipv6_loopback_with_port",
     "http://[::1]:8080/a",
     "http",
     "[::1]",
     8080,
     "/a",
     {},
     {},
     8080,
     {},
     "http://[::1]:8080/a"},
    {"ipv6_with_ipv4_tail_lowercased",
     "http://[2001:DB8::FFFF:192.0.2.1]/",
     "http",
     "[2001:db8::ffff:192.0.2.1]",
     {},
     "/",
     {},
     {},
     80,
     {},
     "http://[2001:db8::ffff:192.0.2.1]/"},
    {"ipv6_eight_groups",
     "http://[1:2:3:4:5:6:7:8]/",
     "http",
     "[1:2:3:4:5:6:7:8]",
     {},
     "/",
     {},
     {},
     80,
     {},
     "http://[1:2:3:4:5:6:7:8]/"},
    {"ipv6_unspecified", "http://[::]/", "http", "[::]", {}, "/", {}, {}, 80, {}, "http://[::]/"},
    {"port_zero", "http://h:0/", "http", "h", 0, "/", {}, {}, 0, "h", "http://h:0/"},
    {"highest_port", "http://h:65535/", "http", "h", 65535, "/", {}, {}, 65535, "h", "http://h:65535/"},
    {"port_leading_zero_dropped", "http://h:080/", "http", "h", 80, "/", {}, {}, 80, "h", "http://h:80/"},
    {"port_80_kept_for_https", "https://h:80/", "https", "h", 80, "/", {}, {}, 80, "h", "https://h:80/"},
    {"empty_query", "http://h/?", "http", "h", {}, "/", "", {}, 80, "h", "http://h/?"},
    {"empty_fragment", "http://h/#", "http", "h", {}, "/", {}, "", 80, "h", "http://h/#"},
    {"query_without_path", "http://h?q=1", "http", "h", {}, "/", "q=1", {}, 80, "h", "http://h/?q=1"},
    {"fragment_holding_question_mark_and_slash",
     "http://h#f?x/y",
     "http",
     "h",
     {},
     "/",
     {},
     "f?x/y",
     80,
     "h",
     "http://h/#f?x/y"},
    {"escapes_and_dot_segments_kept",
     "http://h/a%20b/../c?a[]=1",
     "http",
     "h",
     {},
     "/a%20b/../c",
     "a[]=1",
     {},
     80,
     "h",
     "http://h/a%20b/../c?a[]=1"},
    {"underscore_in_label",
     "http://my_app.localhost/",
     "http",
     "my_app.localhost",
     {},
     "/",
     {},
     {},
     80,
     "my_app.localhost",
     "http://my_app.localhost/"},
    {"label_starting_with_digit",
     "http://3com.com/",
     "http",
     "3com.com",
     {},
     "/",
     {},
     {},
     80,
     "3com.com",
     "http://3com.com/"},
    {"ipv4_all_zeros", "http://0.0.0.0/", "http", "0.0.0.0", {}, "/", {}, {}, 80, {}, "http://0.0.0.0/"},
    {"custom_scheme_keeps_empty_path",
     "x-custom+v1.2://Host",
     "x-custom+v1.2",
     "host",
     {},
     "",
     {},
     {},
     {},
     "host",
     "x-custom+v1.2://host"},
};

class ParsedUrl : public testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedUrl, ReadsEveryPartAndWritesItBack) {
    const ParsedCase& c = GetParam();
    Result<Url> parsed = parse_url(c.input);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const Url& url = parsed.value();
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.fragment, c.fragment);
    EXPECT_EQ(url.port_or_default(), c.port_or_default);
    EXPECT_EQ(url.domain(), c.domain);
    EXPECT_EQ(url.text(), c.text);

    Result<Url> again = parse_url(url.text());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value(), url);

    Result<Url> origin = parse_url_origin(c.input);
    ASSERT_TRUE(origin.ok()) << origin.error().message;
    EXPECT_EQ(origin.value().scheme, c.scheme);
    EXPECT_EQ(origin.value().host, c.host);
    EXPECT_EQ(origin.value().port, c.port);
}

TEST(UrlOrigin, ReadsOnlySchemeAndAuthority) {
    // A web view commits such URLs as they are; their origin is plain.
    for (const char* text : {"app://localhost/index.html#50%", "app://localhost/%zz",
                             "app://localhost/a b?c d#e f", "http://127.0.0.1:3000/\\x"}) {
        Result<Url> origin = parse_url_origin(text);
        ASSERT_TRUE(origin.ok()) << origin.error().message;
        EXPECT_FALSE(parse_url(text).ok()) << text;
        EXPECT_TRUE(origin.value().path.empty() && !origin.value().query && !origin.value().fragment) << text;
    }
    EXPECT_EQ(expect_value(parse_url_origin("APP://LocalHost:8/x%")).text(), "app://localhost:8");
    // The authority itself stays as strict as parse_url reads it.
    for (const char* text : {"app://local host/", "app://localhost\\@evil/", "app://user@localhost/",
                             "app://127.1/", "app://localhost:99999/", "app:localhost", "app://\xff/"}) {
        EXPECT_FALSE(parse_url_origin(text).ok()) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Url, ParsedUrl, testing::ValuesIn(parsed_cases), test_names::NameField{});

const test_names::NamedText rejected_cases[] = {
    {"empty", ""},
    {"relative_path", "/relative/path"},
    {"host_and_port_without_scheme", "localhost:3000"},
    {"ip_and_port_without_scheme", "127.0.0.1:3000/"},
    {"scheme_starting_with_digit", "1http://h/"},
    {"space_in_scheme", "ht tp://h/"},
    {"empty_scheme", "://h/"},
    {"one_slash", "http:/h/"},
    {"no_slashes", "http:h"},
    {"mailto", "mailto:someone@example.com"},
    {"about_blank", "about:blank"},
    {"nothing_after_the_slashes", "http://"},
    {"empty_host_before_path", "http:///path"},
    {"empty_host_before_port", "http://:80/"},
    {"file_with_port_only", "file://:80/"},
    {"empty_port", "http://h:/"},
    {"port_too_large", "http://h:65536/"},
    {"port_overflowing", "http://h:99999999999999999999/"},
    {"negative_port", "http://h:-1/"},
    {"port_with_plus_sign", "http://h:+1/"},
    {"port_with_letter", "http://h:80a/"},
    {"two_ports", "http://h:1:2/"},
    {"user_name", "http://user@h/"},
    {"user_name_looking_like_the_server", "http://127.0.0.1:3000@evil.example/"},
    {"user_name_and_password", "http://user:pass@h/"},
    {"leading_space", " http://h/"},
    {"trailing_space", "http://h/ "},
    {"space_in_path", "http://h/a b"},
    {"line_feed_in_path", "http://h/\n"},
    {"tab_in_path", "http://h/\t"},
    {"delete_in_path", "http://h/\x7f"},
    {"non_ascii_host", "http://h\xc3\xa9/"},
    {"non_ascii_path", "http://h/\xc3\xa9"},
    {"backslash_in_host", "http://h\\x/"},
    {"backslash_in_path", "http://h/a\\b"},
    {"backslashes_for_slashes", "http:\\\\h/"},
    {"angle_brackets_in_path", "http://h/<script>"},
    {"quotes_in_path", "http://h/\"q\""},
    {"escape_not_hex", "http://h/%zz"},
    {"escape_cut_short", "http://h/%4"},
    {"bare_percent_in_query", "http://h/?%"},
    {"bad_escape_in_fragment", "http://h/#%g0"},
    {"two_fragments", "http://h/#a#b"},
    {"empty_label", "http://a..b/"},
    {"leading_dot", "http://.a/"},
    {"trailing_dot", "http://a./"},
    {"escape_in_host", "http://a%2eb/"},
    {"punctuation_in_host", "http://a!b/"},
    {"ipv4_three_parts", "http://1.2.3/"},
    {"ipv4_short_form", "http://127.1/"},
    {"ipv4_part_too_large", "http://256.1.1.1/"},
    {"ipv4_leading_zero", "http://01.2.3.4/"},
    {"ipv4_five_parts", "http://1.2.3.4.5/"},
    {"ipv4_hex_part", "http://0x7f.0.0.1/"},
    {"hex_last_label", "http://example.0x1/"},
    {"numeric_last_label", "http://example.123/"},
    {"ipv6_unclosed", "http://[::1/"},
    {"ipv6_empty", "http://[]/"},
    {"ipv6_followed_by_text", "http://[::1]x/"},
    {"ipv6_with_empty_port", "http://[::1]:/"},
    {"ipv6_zone", "http://[::1%25eth0]/"},
    {"ipv6_nine_groups", "http://[1:2:3:4:5:6:7:8:9]/"},
    {"ipv6_seven_groups", "http://[1:2:3:4:5:6:7]/"},
    {"ipv6_gap_beside_eight_groups", "http://[1::2:3:4:5:6:7:8]/"},
    {"ipv6_two_gaps", "http://[1::2::3]/"},
    {"ipv6_three_colons", "http://[1:::2]/"},
    {"ipv6_group_too_long", "http://[12345::]/"},
    {"ipv6_short_ipv4_tail", "http://[::ffff:1.2.3]/"},
    {"ipv6_ipv4_tail_not_last", "http://[::1.2.3.4:5]/"},
    {"ipv6_not_hex", "http://[g::]/"},
    {"ipv6_without_brackets", "http://::1/"},
};

class RejectedUrl : public testing::TestWithParam<test_names::NamedText> {};

TEST_P(RejectedUrl, IsAnErrorNamingTheUrl) {
    Result<Url> parsed = parse_url(GetParam().text);
    ASSERT_FALSE(parsed.ok()) << parsed.value().text();
    EXPECT_NE(parsed.error().message.find("invalid URL"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Url, RejectedUrl, testing::ValuesIn(rejected_cases), test_names::NameField{});

} // namespace
} // namespace toolkit
