#pragma once

// The app protocol serves an app's embedded files to its web views under an origin of the toolkit's own
// ("app://localhost"). What it answers is decided here, apart from the web engine, so it can be tested alone.

#include "toolkit/assets.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

inline constexpr std::string_view app_protocol_scheme = "app";
inline constexpr std::string_view app_protocol_host = "localhost";

// "app://localhost" followed by the path (which starts with "/").
std::string app_protocol_url(std::string_view path);

// One answer of the app protocol.
struct AppProtocolResponse {
    std::vector<uint8_t> data;
    std::string mime;
    int status = 404;
    // The page's Content-Security-Policy header: only for an HTML page, only when the app configures a
    // policy.
    std::optional<std::string> content_security_policy;
};

// The asset key for a request path: percent escapes decoded, with a leading "/".
std::string asset_key_for_path(std::string_view path);

// The keys tried for one request, in order: the key itself, then the fallbacks for pages.
std::array<std::string, 4> asset_key_candidates(std::string_view key);

// A MIME type from the key's file extension; "application/octet-stream" when it is not known.
std::string_view mime_type_for_key(std::string_view key);

// The policy with each hash allowed in its directive ("script-src" or "style-src").
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes);

// The empty 404 answer.
AppProtocolResponse app_protocol_not_found();

// Answers a request for `url` from the app's files. Anything that is not a URL of the app protocol's own
// origin, or names no file after every fallback, is not found (404).
AppProtocolResponse answer_app_protocol(const AssetProvider& assets, std::string_view url,
                                        const std::optional<std::string>& content_security_policy);

} // namespace toolkit
