#include "toolkit/url.hpp"

#include "toolkit/fatal.hpp"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

struct ParsedCase {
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
    {"http://127.0.0.1:3000/", "http", "127.0.0.1", 3000, "/", {}, {}, 3000, {}, "http://127.0.0.1:3000/"},
    {"http://localhost:3000/",
     "http",
     "localhost",
     3000,
     "/",
     {},
     {},
     3000,
     "localhost",
     "http://localhost:3000/"},
    {"HTTPS://Example.COM",
     "https",
     "example.com",
     {},
     "/",
     {},
     {},
     443,
     "example.com",
     "https://example.com/"},
    {"http://example.com", "http", "example.com", {}, "/", {}, {}, 80, "example.com", "http://example.com/"},
    {"app://localhost/index.html?x=1&y#top",
     "app",
     "localhost",
     {},
     "/index.html",
     "x=1&y",
     "top",
     {},
     "localhost",
     "app://localhost/index.html?x=1&y#top"},
    {"app://localhost", "app", "localhost", {}, "/", {}, {}, {}, "localhost", "app://localhost/"},
    {"file:///home/user/a.html",
     "file",
     "",
     {},
     "/home/user/a.html",
     {},
     {},
     {},
     {},
     "file:///home/user/a.html"},
    {"file://", "file", "", {}, "/", {}, {}, {}, {}, "file:///"},
    {"http://[::1]:8080/a", "http", "[::1]", 8080, "/a", {}, {}, 8080, {}, "http://[::1]:8080/a"},
    {"http://[2001:DB8::FFFF:192.0.2.1]/",
     "http",
     "[2001:db8::ffff:192.0.2.1]",
     {},
     "/",
     {},
     {},
     80,
     {},
     "http://[2001:db8::ffff:192.0.2.1]/"},
    {"http://[1:2:3:4:5:6:7:8]/",
     "http",
     "[1:2:3:4:5:6:7:8]",
     {},
     "/",
     {},
     {},
     80,
     {},
     "http://[1:2:3:4:5:6:7:8]/"},
    {"http://[::]/", "http", "[::]", {}, "/", {}, {}, 80, {}, "http://[::]/"},
    {"http://h:0/", "http", "h", 0, "/", {}, {}, 0, "h", "http://h:0/"},
    {"http://h:65535/", "http", "h", 65535, "/", {}, {}, 65535, "h", "http://h:65535/"},
    {"http://h:080/", "http", "h", 80, "/", {}, {}, 80, "h", "http://h:80/"},
    {"https://h:80/", "https", "h", 80, "/", {}, {}, 80, "h", "https://h:80/"},
    {"http://h/?", "http", "h", {}, "/", "", {}, 80, "h", "http://h/?"},
    {"http://h/#", "http", "h", {}, "/", {}, "", 80, "h", "http://h/#"},
    {"http://h?q=1", "http", "h", {}, "/", "q=1", {}, 80, "h", "http://h/?q=1"},
    {"http://h#f?x/y", "http", "h", {}, "/", {}, "f?x/y", 80, "h", "http://h/#f?x/y"},
    {"http://h/a%20b/../c?a[]=1",
     "http",
     "h",
     {},
     "/a%20b/../c",
     "a[]=1",
     {},
     80,
     "h",
     "http://h/a%20b/../c?a[]=1"},
    {"http://my_app.localhost/",
     "http",
     "my_app.localhost",
     {},
     "/",
     {},
     {},
     80,
     "my_app.localhost",
     "http://my_app.localhost/"},
    {"http://3com.com/", "http", "3com.com", {}, "/", {}, {}, 80, "3com.com", "http://3com.com/"},
    {"http://0.0.0.0/", "http", "0.0.0.0", {}, "/", {}, {}, 80, {}, "http://0.0.0.0/"},
    {"x-custom+v1.2://Host", "x-custom+v1.2", "host", {}, "", {}, {}, {}, "host", "x-custom+v1.2://host"},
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

INSTANTIATE_TEST_SUITE_P(Url, ParsedUrl, testing::ValuesIn(parsed_cases));

const char* const rejected_cases[] = {
    "",
    "/relative/path",
    "localhost:3000",
    "127.0.0.1:3000/",
    "1http://h/",
    "ht tp://h/",
    "://h/",
    "http:/h/",
    "http:h",
    "mailto:someone@example.com",
    "about:blank",
    "http://",
    "http:///path",
    "http://:80/",
    "file://:80/",
    "http://h:/",
    "http://h:65536/",
    "http://h:99999999999999999999/",
    "http://h:-1/",
    "http://h:+1/",
    "http://h:80a/",
    "http://h:1:2/",
    "http://user@h/",
    "http://127.0.0.1:3000@evil.example/",
    "http://user:pass@h/",
    " http://h/",
    "http://h/ ",
    "http://h/a b",
    "http://h/\n",
    "http://h/\t",
    "http://h/\x7f",
    "http://h\xc3\xa9/",
    "http://h/\xc3\xa9",
    "http://h\\x/",
    "http://h/a\\b",
    "http:\\\\h/",
    "http://h/<script>",
    "http://h/\"q\"",
    "http://h/%zz",
    "http://h/%4",
    "http://h/?%",
    "http://h/#%g0",
    "http://h/#a#b",
    "http://a..b/",
    "http://.a/",
    "http://a./",
    "http://a%2eb/",
    "http://a!b/",
    "http://1.2.3/",
    "http://127.1/",
    "http://256.1.1.1/",
    "http://01.2.3.4/",
    "http://1.2.3.4.5/",
    "http://0x7f.0.0.1/",
    "http://example.0x1/",
    "http://example.123/",
    "http://[::1/",
    "http://[]/",
    "http://[::1]x/",
    "http://[::1]:/",
    "http://[::1%25eth0]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[1:2:3:4:5:6:7]/",
    "http://[1::2:3:4:5:6:7:8]/",
    "http://[1::2::3]/",
    "http://[1:::2]/",
    "http://[12345::]/",
    "http://[::ffff:1.2.3]/",
    "http://[::1.2.3.4:5]/",
    "http://[g::]/",
    "http://::1/",
};

class RejectedUrl : public testing::TestWithParam<const char*> {};

TEST_P(RejectedUrl, IsAnErrorNamingTheUrl) {
    Result<Url> parsed = parse_url(GetParam());
    ASSERT_FALSE(parsed.ok()) << parsed.value().text();
    EXPECT_NE(parsed.error().message.find("invalid URL"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Url, RejectedUrl, testing::ValuesIn(rejected_cases));

} // namespace
} // namespace toolkit
