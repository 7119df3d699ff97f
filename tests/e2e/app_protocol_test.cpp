// The app protocol in a real web view: a page served from app://localhost fetches and shows Arvelle's
// embedded files, and a path that names no file ends in not-found after every fallback. The page reports back
// by requesting "/report/<text>"; the app's asset provider prints what it was asked and the report on stderr.

#include "context/asset_store.hpp"
#include "harness.hpp"
#include "toolkit/app.hpp"
#include "toolkit_program.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace e2e;

constexpr std::string_view probe_script = R"(
async function sha256(buffer) {
  const digest = await crypto.subtle.digest('SHA-256', buffer);
  return [...new Uint8Array(digest)].map(b => b.toString(16).padStart(2, '0')).join('');
}
function report(text) { fetch('/report/' + encodeURIComponent(text)); }
async function image() {
  const response = await fetch('app://localhost/icon.svg');
  const bytes = await response.arrayBuffer();
  const logo = new Image();
  await new Promise((loaded, failed) => { logo.onload = loaded; logo.onerror = failed; logo.src = '/placeholder-logo.png'; });
  report('image status=' + response.status + ' type=' + response.headers.get('content-type') +
         ' bytes=' + bytes.byteLength + ' sha256=' + await sha256(bytes) +
         ' logo=' + logo.naturalWidth + 'x' + logo.naturalHeight);
}
async function missing() {
  const response = await fetch('/no/such/file.png');
  report('missing status=' + response.status + ' bytes=' + (await response.arrayBuffer()).byteLength);
}
(location.pathname === '/probe-image.html' ? image() : missing()).catch(error => report('error ' + error));
)";

// Arvelle's embedded files plus the probe pages; prints every other key asked for as it comes.
class ProbeAssets final : public toolkit::AssetProvider {
  public:
    // asset_get dereferences m_app when a report arrives, so asset_setup must have run before any
    // page can request "/report/".
    void asset_setup(toolkit::App& app) override { m_app = &app; }

    std::optional<std::vector<uint8_t>> asset_get(std::string_view key) const override {
        // Both probe pages get the same script, which tells them apart by pathname.
        if (key == "/probe-image.html" || key == "/probe-missing.html") {
            std::string page =
                "<!doctype html><meta charset=\"utf-8\"><script>" + std::string(probe_script) + "</script>";
            return std::vector<uint8_t>(page.begin(), page.end());
        }
        if (key.starts_with("/report/")) {
            // The key is a string_view with no terminating NUL, so %.*s bounds the print; the
            // length less 8 drops the "/report/" prefix.
            std::fprintf(stderr, "report: %.*s\n", static_cast<int>(key.size() - 8), key.data() + 8);
            // Quitting with 0 gives EXPECT_EXIT the exit code it waits for once the report is on
            // stderr.
            m_app->quit(0);
            return std::vector<uint8_t>();
        }
        // Logging each other key before the lookup lets the missing-path test see every fallback
        // the provider is asked for, in order.
        std::fprintf(stderr, "asked: %.*s\n", static_cast<int>(key.size()), key.data());
        return m_store->asset_get(key);
    }
    std::vector<toolkit::AssetEntry> asset_iter() const override { return m_store->asset_iter(); }
    std::vector<toolkit::CspHash> asset_csp_hashes(std::string_view key) const override {
        return m_store->asset_csp_hashes(key);
    }

  private:
    // Each ProbeAssets builds its own store from the embedded parts when constructed.
    std::unique_ptr<toolkit::AssetProvider> m_store = [] {
        arvelle::AssetStoreParts parts = arvelle::embedded_asset_parts();
        return arvelle::make_asset_store(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);
    }();
    toolkit::App* m_app = nullptr;
};

// run_to_exit ends the process, so this runs only inside EXPECT_EXIT's death-test child.
[[noreturn]] void run_probe(const std::string& page) {
    toolkit::AppContext context;
    context.settings.product_name = "app protocol probe";
    context.settings.app_identifier = "com.example.app-protocol-probe";
    toolkit::WindowSpec window;
    window.title = "app protocol probe";
    window.url.target = page;
    context.settings.windows.push_back(std::move(window));
    context.assets = std::make_unique<ProbeAssets>();
    run_to_exit(toolkit::new_app_builder(), std::move(context));
}

std::string sha256_of(const std::filesystem::path& file) {
    // sha256sum prints the 64-character hex digest first, then the file name.
    return capture({"sha256sum", file.string()}).output.substr(0, 64);
}

class AppProtocolDeathTest : public DisplayDeathTest {};

TEST_F(AppProtocolDeathTest, APageFetchesAndShowsEmbeddedImages) {
    // The expected text is a regex for EXPECT_EXIT, hence the escaped "+"; the digest comes from
    // the source icon, so the served bytes must equal that file.
    std::string expected = "report: image status=200 type=image/svg\\+xml bytes=1304 sha256=" +
                           sha256_of(source_dir() / "public" / "icon.svg") + " logo=256x144\n";
    EXPECT_EXIT(run_probe("/probe-image.html"), testing::ExitedWithCode(0), expected);
}

TEST_F(AppProtocolDeathTest, AMissingPathIsNotFoundAfterEveryFallback) {
    // The probe page itself returns before any "asked" line, so the first lookup shown is the
    // missing path, then its ".html" and "/index.html" forms, then "/index.html"; the report still
    // reads 404 with an empty body.
    EXPECT_EXIT(run_probe("/probe-missing.html"), testing::ExitedWithCode(0),
                "asked: /no/such/file\\.png\n"
                "asked: /no/such/file\\.png\\.html\n"
                "asked: /no/such/file\\.png/index\\.html\n"
                "asked: /index\\.html\n"
                "report: missing status=404 bytes=0\n");
}

} // namespace
