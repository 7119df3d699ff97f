#include "toolkit/app_protocol.hpp"

#include "support/test_names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace toolkit {
namespace {

// Files by key, each holding its own key as content; remembers every key it was asked for.
class FakeAssets : public AssetProvider {
  public:
    // Hashes default to none, and each file's content is its own key, so the bytes of a response
    // name the key that answered it.
    FakeAssets(std::vector<std::string> keys, std::vector<CspHash> hashes = {})
        : m_keys(std::move(keys)), m_hashes(std::move(hashes)) {}

    void asset_setup(App&) override {}
    std::optional<std::vector<uint8_t>> asset_get(std::string_view key) const override {
        // Recorded before the lookup, so misses are kept too; the tests compare the whole list in
        // order, which is how the fallback sequence and its stopping point are seen.
        asked.emplace_back(key);
        for (const std::string& k : m_keys) {
            if (k == key) {
                return std::vector<uint8_t>(k.begin(), k.end());
            }
        }
        return std::nullopt;
    }
    std::vector<AssetEntry> asset_iter() const override { return {}; }
    std::vector<CspHash> asset_csp_hashes(std::string_view html_key) const override {
        // Recording the key lets a test prove that hashes are asked for only for the HTML page
        // that answered, and never when no policy is given.
        csp_asked.emplace_back(html_key);
        return m_hashes;
    }

    // Mutable because the provider's methods are const overrides yet must still record each call.
    mutable std::vector<std::string> asked;
    mutable std::vector<std::string> csp_asked;

  private:
    std::vector<std::string> m_keys;
    std::vector<CspHash> m_hashes;
};

// Since every fake file holds its key, this gives back the key that answered, and the empty string
// when the response carries no data, as the 404 rows expect.
std::string text_of(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

struct RequestCase {
    const char* name;
    const char* url;
    std::vector<std::string> files;
    std::vector<std::string> asked; // in order
    int status;
    std::string served; // the key whose file answered; empty for not found
    std::string mime;
};

// Rows trace the fallback. For "/docs", neither "/docs" nor "/docs.html" exists, so
// "/docs/index.html" answers and nothing after it is asked. Rows with the wrong host, scheme, a
// port, or no URL at all ask for no key.
const RequestCase request_cases[] = {
    {"ExactKey",
     "app://localhost/icon.svg",
     {"/icon.svg", "/index.html"},
     {"/icon.svg"},
     200,
     "/icon.svg",
     "image/svg+xml"},
    {"HtmlAppended",
     "app://localhost/about",
     {"/about.html", "/about/index.html", "/index.html"},
     {"/about", "/about.html"},
     200,
     "/about.html",
     "text/html"},
    {"IndexOfDirectory",
     "app://localhost/docs",
     {"/docs/index.html", "/index.html"},
     {"/docs", "/docs.html", "/docs/index.html"},
     200,
     "/docs/index.html",
     "text/html"},
    {"RootIndexLast",
     "app://localhost/deep/page",
     {"/index.html"},
     {"/deep/page", "/deep/page.html", "/deep/page/index.html", "/index.html"},
     200,
     "/index.html",
     "text/html"},
    {"NotFoundAfterEveryFallback",
     "app://localhost/missing.png",
     {"/icon.svg"},
     {"/missing.png", "/missing.png.html", "/missing.png/index.html", "/index.html"},
     404,
     "",
     "text/plain"},
    {"RootPath",
     "app://localhost/",
     {"/index.html"},
     {"/", "/.html", "//index.html", "/index.html"},
     200,
     "/index.html",
     "text/html"},
    {"NoPathIsRoot",
     "app://localhost",
     {},
     {"/", "/.html", "//index.html", "/index.html"},
     404,
     "",
     "text/plain"},
    {"QueryAndFragmentIgnored",
     "app://localhost/icon.svg?v=2#top",
     {"/icon.svg"},
     {"/icon.svg"},
     200,
     "/icon.svg",
     "image/svg+xml"},
    {"EscapesDecoded",
     "app://localhost/my%20logo.png",
     {"/my logo.png"},
     {"/my logo.png"},
     200,
     "/my logo.png",
     "image/png"},
    {"HostCaseIgnored",
     "app://LocalHost/icon.svg",
     {"/icon.svg"},
     {"/icon.svg"},
     200,
     "/icon.svg",
     "image/svg+xml"},
    {"PathCaseKept",
     "app://localhost/ICON.SVG",
     {"/icon.svg"},
     {"/ICON.SVG", "/ICON.SVG.html", "/ICON.SVG/index.html", "/index.html"},
     404,
     "",
     "text/plain"},
    {"WrongHost", "app://example.com/icon.svg", {"/icon.svg"}, {}, 404, "", "text/plain"},
    {"WrongScheme", "http://localhost/icon.svg", {"/icon.svg"}, {}, 404, "", "text/plain"},
    {"WithPort", "app://localhost:8080/icon.svg", {"/icon.svg"}, {}, 404, "", "text/plain"},
    {"NotAUrl", "icon.svg", {"/icon.svg"}, {}, 404, "", "text/plain"},
};

class AppProtocolRequest : public testing::TestWithParam<RequestCase> {};

// No policy is passed, so every row must come back without a policy header and without any hash
// lookup.
TEST_P(AppProtocolRequest, TriesKeysInOrder) {
    const RequestCase& c = GetParam();
    FakeAssets assets(c.files);
    AppProtocolResponse response = answer_app_protocol(assets, c.url, std::nullopt);
    EXPECT_EQ(assets.asked, c.asked);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(text_of(response.data), c.served);
    EXPECT_EQ(response.mime, c.mime);
    EXPECT_FALSE(response.content_security_policy.has_value());
    EXPECT_TRUE(assets.csp_asked.empty()) << "no policy configured, so no hashes are asked for";
}

// NameField names each case after its row's name field, so a failure shows which URL broke.
INSTANTIATE_TEST_SUITE_P(Requests, AppProtocolRequest, testing::ValuesIn(request_cases),
                         test_names::NameField{});

// The expectations show the extension is matched case-insensitively, only the part after the last
// dot of the last path component counts, and anything unknown or empty falls back to
// application/octet-stream.
TEST(AppProtocolMime, FromTheLastExtensionOfTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.png", "image/png"},
        {"/A.PNG", "image/png"},
        {"/photo.jpeg", "image/jpeg"},
        {"/x/app.js", "text/javascript"},
        {"/x/app.mjs", "text/javascript"},
        {"/style.css", "text/css"},
        {"/data.json", "application/json"},
        {"/font.woff2", "font/woff2"},
        {"/module.wasm", "application/wasm"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/trailing-dot.", "application/octet-stream"},
    };
    for (const auto& [key, mime] : cases) {
        EXPECT_EQ(mime_type_for_key(key), mime) << key;
    }
}

TEST(AppProtocolCsp, OnlyForHtmlPagesWhenAPolicyIsConfigured) {
    const std::optional<std::string> policy = "default-src 'self'; script-src 'self'";
    const std::vector<CspHash> hashes = {{CspHashKind::script, "sha256-abc"}};

    FakeAssets page({"/index.html"}, hashes);
    AppProtocolResponse html = answer_app_protocol(page, "app://localhost/", policy);
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(page.csp_asked, std::vector<std::string>{"/index.html"});
    EXPECT_EQ(html.content_security_policy, "default-src 'self'; script-src 'self' 'sha256-abc'");

    // An SVG is not an HTML page, so the same policy yields no header and no hash lookup.
    FakeAssets image({"/icon.svg"}, hashes);
    AppProtocolResponse svg = answer_app_protocol(image, "app://localhost/icon.svg", policy);
    EXPECT_EQ(svg.status, 200);
    EXPECT_TRUE(image.csp_asked.empty());
    EXPECT_FALSE(svg.content_security_policy.has_value());
}

TEST(AppProtocolCsp, HashesJoinTheirDirectives) {
    struct Case {
        const char* policy;
        std::vector<CspHash> hashes;
        const char* expected;
    };
    // The rows show that an empty hash list leaves the policy unchanged, an already quoted hash is
    // not quoted twice, and duplicates appear once. Directive names are matched without regard to
    // case, while stray spaces and empty directives are dropped from the result.
    const Case cases[] = {
        {"default-src 'self'", {}, "default-src 'self'"},
        {"script-src 'self'", {{CspHashKind::script, "sha256-a"}}, "script-src 'self' 'sha256-a'"},
        {"script-src 'self'", {{CspHashKind::script, "'sha256-a'"}}, "script-src 'self' 'sha256-a'"},
        {"script-src 'self'",
         {{CspHashKind::script, "sha256-a"}, {CspHashKind::script, "sha256-a"}},
         "script-src 'self' 'sha256-a'"},
        // A kind without its own directive starts from default-src.
        {"default-src 'self'; img-src *",
         {{CspHashKind::style, "sha256-s"}},
         "default-src 'self'; img-src *; style-src 'self' 'sha256-s'"},
        // With neither, the kind is unrestricted and stays so.
        {"img-src *", {{CspHashKind::script, "sha256-a"}}, "img-src *"},
        {" Script-Src  'self' ;; style-src 'self'",
         {{CspHashKind::script, "sha256-a"}, {CspHashKind::style, "sha256-s"}},
         "script-src 'self' 'sha256-a'; style-src 'self' 'sha256-s'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(policy_with_hashes(c.policy, c.hashes), c.expected) << c.policy;
    }
}

TEST(AppProtocolUrl, IsTheToolkitsOwnOrigin) {
    // Keys start with "/", and the URL is the app protocol's origin followed by the key.
    EXPECT_EQ(app_protocol_url("/icon.svg"), "app://localhost/icon.svg");
    EXPECT_EQ(asset_key_for_path("icon.svg"), "/icon.svg");
    // A valid escape such as "%2f" is decoded to "/", while malformed or cut-off escapes ("%zz",
    // "%4") are kept as they are.
    EXPECT_EQ(asset_key_for_path("/a%2fb%zz%4"), "/a/b%zz%4");
}

} // namespace
} // namespace toolkit
