#include "toolkit/app_protocol.hpp"

#include "toolkit/ascii.hpp"
#include "toolkit/url.hpp"

#include <algorithm>
#include <utility>

namespace toolkit {
namespace {

// A row of the extension table, which lower_bound in mime_type_for_key searches. A row out of
// order can be missed, and the 29 in the array type must match the row count.
struct MimeEntry {
    std::string_view extension;
    std::string_view mime;
};

// Sorted by extension (lower case).
constexpr std::array<MimeEntry, 29> mime_types{{
    {"avif", "image/avif"},       {"bmp", "image/bmp"},
    {"css", "text/css"},          {"csv", "text/csv"},
    {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"js", "text/javascript"},    {"json", "application/json"},
    {"map", "application/json"},  {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
    {"otf", "font/otf"},          {"pdf", "application/pdf"},
    {"png", "image/png"},         {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},          {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"wav", "audio/wav"},
    {"webm", "video/webm"},       {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

constexpr std::string_view unknown_mime = "application/octet-stream";

// Returns -1 for any non-hex character, which makes asset_key_for_path keep a malformed escape as
// literal text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// sources holds the directive's value as written after trimming: a space-separated list, empty for
// a directive without sources.
struct Directive {
    std::string name; // lower case
    std::string sources;
};

// Splits on ';', skips empty items, and splits each item at its first space or tab. For example "
// Script-SRC 'self' ;; img-src *" gives {"script-src", "'self'"} and {"img-src", "*"}. Repeated
// names are all kept.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        size_t end = std::min(policy.find(';'), policy.size());
        std::string_view item = trim(policy.substr(0, end));
        // Without a ';', end equals the size, and the clamp keeps remove_prefix from running past
        // the end.
        policy.remove_prefix(std::min(end + 1, policy.size()));
        if (item.empty()) {
            continue;
        }
        size_t space = std::min(item.find_first_of(" \t"), item.size());
        directives.push_back({ascii_lowercase(item.substr(0, space)), std::string(trim(item.substr(space)))});
    }
    return directives;
}

Directive* find_directive(std::vector<Directive>& directives, std::string_view name) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    return it == directives.end() ? nullptr : &*it;
}

// An already quoted hash is kept as is; "sha256-abc" becomes "'sha256-abc'".
std::string quoted_source(std::string_view hash) {
    if (hash.starts_with('\'')) {
        return std::string(hash);
    }
    std::string source;
    source.reserve(hash.size() + 2);
    source.append(1, '\'').append(hash).append(1, '\'');
    return source;
}

// Compares whole tokens split at single spaces, so "'self' 'sha256-x'" has "'sha256-x'" but not
// "'sha256'".
bool has_source(std::string_view sources, std::string_view source) {
    while (!sources.empty()) {
        size_t end = std::min(sources.find(' '), sources.size());
        if (sources.substr(0, end) == source) {
            return true;
        }
        sources.remove_prefix(std::min(end + 1, sources.size()));
    }
    return false;
}

} // namespace

AppProtocolResponse app_protocol_not_found() {
    return AppProtocolResponse{{}, "text/plain", 404, std::nullopt};
}

std::string app_protocol_url(std::string_view path) {
    return std::string(app_protocol_scheme) + "://" + std::string(app_protocol_host) + std::string(path);
}

// Decodes each %XX in one pass: "/a%20b" gives "/a b" and "%2541" gives "%41", not "A". "%zz" or a
// trailing "%4" stays as written. The check i + 2 < size ensures both digits exist before either
// is read.
std::string asset_key_for_path(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    if (!path.starts_with('/')) {
        key += '/';
    }
    for (size_t i = 0; i < path.size(); ++i) {
        int high = i + 2 < path.size() && path[i] == '%' ? hex_value(path[i + 1]) : -1;
        int low = high >= 0 ? hex_value(path[i + 2]) : -1;
        if (low >= 0) {
            key += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            key += path[i];
        }
    }
    return key;
}

// "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html". An unmatched
// path is therefore served the root page when one exists.
std::array<std::string, 4> asset_key_candidates(std::string_view key) {
    return {std::string(key), std::string(key) + ".html", std::string(key) + "/index.html", "/index.html"};
}

std::string_view mime_type_for_key(std::string_view key) {
    // For a key without '/', npos + 1 wraps to 0, so the whole key is the name. Dots in directory
    // names are never looked at.
    std::string_view name = key.substr(key.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return unknown_mime;
    }
    // Lower-cased, so "/LOGO.PNG" maps to image/png; "/x.tar.gz" looks up only "gz".
    std::string extension = ascii_lowercase(name.substr(dot + 1));
    auto it = std::lower_bound(
        mime_types.begin(), mime_types.end(), extension,
        [](const MimeEntry& entry, const std::string& ext) { return entry.extension < ext; });
    return it != mime_types.end() && it->extension == extension ? it->mime : unknown_mime;
}

// "default-src 'self'" with one script hash "sha256-X" gives "default-src 'self'; script-src
// 'self' 'sha256-X'". The output is rebuilt from the parsed directives, so names come out
// lower-cased and joined by "; ".
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes) {
    std::vector<Directive> directives = parse_policy(policy);
    for (const CspHash& hash : hashes) {
        std::string_view name = hash.kind == CspHashKind::script ? "script-src" : "style-src";
        Directive* directive = find_directive(directives, name);
        if (!directive) {
            // Without its own directive the kind falls back to default-src; with neither it is not restricted
            // at all, and a directive made for the hash would forbid everything else.
            Directive* fallback = find_directive(directives, "default-src");
            if (!fallback) {
                continue;
            }
            // The copy of fallback's sources is made before push_back, which may reallocate and
            // invalidate fallback.
            directives.push_back({std::string(name), fallback->sources});
            directive = &directives.back();
        }
        std::string source = quoted_source(hash.hash);
        if (!has_source(directive->sources, source)) {
            directive->sources += directive->sources.empty() ? source : " " + source;
        }
    }
    std::string out;
    for (const Directive& directive : directives) {
        out += out.empty() ? "" : "; ";
        out += directive.name;
        if (!directive.sources.empty()) {
            out += ' ' + directive.sources;
        }
    }
    return out;
}

AppProtocolResponse answer_app_protocol(const AssetProvider& assets, std::string_view url,
                                        const std::optional<std::string>& content_security_policy) {
    Result<Url> parsed = parse_url(url);
    if (!parsed || parsed.value().scheme != app_protocol_scheme || parsed.value().host != app_protocol_host ||
        parsed.value().port) {
        return app_protocol_not_found();
    }
    std::string key = asset_key_for_path(parsed.value().path);
    for (const std::string& candidate : asset_key_candidates(key)) {
        std::optional<std::vector<uint8_t>> data = assets.asset_get(candidate);
        if (!data) {
            continue;
        }
        AppProtocolResponse response{std::move(*data), std::string(mime_type_for_key(candidate)), 200,
                                     std::nullopt};
        // The header depends on the key that matched, not the requested path. "/about" served from
        // "/about.html" gets it, while a ".htm" page does not.
        if (content_security_policy && candidate.ends_with(".html")) {
            response.content_security_policy =
                policy_with_hashes(*content_security_policy, assets.asset_csp_hashes(candidate));
        }
        return response;
    }
    return app_protocol_not_found();
}

} // namespace toolkit
