#pragma once

#include "toolkit/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// A parsed absolute URL of the hierarchical kind (scheme://host[:port]/path?query#fragment). Page URLs are
// judged by it (which origin a page has), so it accepts only what it can read one way.
struct Url {
    std::string scheme;           // lower case
    std::string host;             // lower case; an IPv6 address keeps its brackets; empty only for "file"
    std::optional<uint16_t> port; // explicit port, if written
    std::string path;             // as written; at least "/" for http, https, app and file
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The port written, or the scheme's default (80 for http, 443 for https).
    std::optional<uint16_t> port_or_default() const;
    // A host that is a name, not an IPv4 or bracketed IPv6 address.
    std::optional<std::string_view> domain() const;
    // The URL written back in its normal form.
    std::string text() const;

    bool operator==(const Url&) const = default;
};

// Strict: rejects relative references, URLs without "//", user information, empty or malformed hosts
// (a dotted host whose last label is a number must be a plain four-part IPv4 address), ports that are not
// 0..65535 in digits, white space, control and non-ASCII bytes, backslashes and broken percent escapes.
// Paths are kept as written: dot segments are not resolved.
Result<Url> parse_url(std::string_view text);

// Only the scheme and the authority, read as strictly as parse_url reads them; the path, query and fragment
// are left empty and not looked at. Where a URL comes from is all an origin check needs, and a web view
// commits URLs whose path or fragment parse_url refuses ("#50%").
Result<Url> parse_url_origin(std::string_view text);

} // namespace toolkit
