/*
 * Parses absolute hierarchical URLs strictly. parse_url refuses forbidden bytes anywhere in the
 * text. read_origin then reads and lowercases the scheme and the authority, accepting a bracketed
 * IPv6 host, a checked name host, or an empty host for "file" alone, with a decimal port.
 * parse_url then splits off the fragment at the first '#' and the query at the first '?' of what
 * precedes it, checks every percent escape, and gives root-path schemes a "/" path.
 * parse_url_origin stops after read_origin, so only the scheme and authority bytes are checked
 * there.
 */
#include "toolkit/url.hpp"

#include "toolkit/ascii.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>

namespace toolkit {
namespace {

// Schemes whose empty path reads as "/", so that "http://h" and "http://h/" are the same URL.
constexpr std::array<std::string_view, 4> root_path_schemes{"http", "https", "app", "file"};

// Bytes no URL of ours carries unescaped: controls, space, non-ASCII and the characters that browsers
// always escape. A backslash is refused because some readers take it for a slash.
bool is_forbidden(char c) {
    // The cast keeps bytes 0x80 to 0xff from reading as negative. 0x20 and below covers space and
    // controls, and 0x7f and above covers DEL and every non-ASCII byte.
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f || c == '\\' || c == '"' || c == '<' || c == '>';
}

bool has_valid_escapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // Each '%' needs two hex digits after it: "%41" passes, while "%4" at the end and "%zz"
        // fail.
        if (s[i] == '%' && (i + 2 >= s.size() || !is_ascii_hex(s[i + 1]) || !is_ascii_hex(s[i + 2]))) {
            return false;
        }
    }
    return true;
}

bool is_valid_scheme(std::string_view s) {
    // A scheme begins with a letter and then takes letters, digits, '+', '-' and '.': "svn+ssh"
    // passes and "1http" fails.
    if (s.empty() || !is_ascii_alpha(s.front())) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    });
}

// Four decimal parts 0..255, no leading zeros: the one IPv4 form that every reader takes the same way, and
// the only one inet_pton accepts.
bool is_ipv4(std::string_view s) {
    in_addr address{};
    // inet_pton needs a terminated string, hence the copy. Only a return of 1 means the text
    // parsed.
    return ::inet_pton(AF_INET, std::string(s).c_str(), &address) == 1;
}

// Without a zone: a "%" never reaches here (it would be a broken escape).
bool is_ipv6(std::string_view s) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(s).c_str(), &address) == 1;
}

bool is_name_label(std::string_view label) {
    // A label must not be empty, so "a..b" and a trailing dot as in "a." are refused.
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_';
    });
}

// A host that ends in a number is read as an IPv4 address by browsers ("1.2.3", "0x7f.1"), so such a host
// must be a plain address or nothing.
bool ends_in_number(std::string_view host) {
    // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole host is the last label.
    // "1.2.3" ends in "3" and "a.0x1f" in a hex number.
    std::string_view last = host.substr(host.rfind('.') + 1);
    if (is_ascii_digits(last)) {
        return true;
    }
    return last.size() >= 2 && last[0] == '0' && last[1] == 'x' &&
           std::all_of(last.begin() + 2, last.end(), is_ascii_hex);
}

bool is_valid_name_host(std::string_view host) {
    for (std::string_view rest = host;;) {
        size_t dot = rest.find('.');
        if (!is_name_label(rest.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return !ends_in_number(host) || is_ipv4(host);
}

Error url_error(std::string_view text, std::string_view reason) {
    return Error{"invalid URL \"" + std::string(text) + "\": " + std::string(reason)};
}

// Reads the scheme and the authority into `url` and gives back the rest of the text (path, query and
// fragment), unread.
Result<std::string_view> read_origin(std::string_view text, Url& url) {
    // The scheme runs to the first colon. "localhost:3000" yields scheme "localhost" and then
    // fails with "no authority", because "3000" does not start with "//".
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || !is_valid_scheme(text.substr(0, colon))) {
        return url_error(text, "no valid scheme");
    }
    url.scheme = ascii_lowercase(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return url_error(text, "no authority");
    }
    rest.remove_prefix(2);
    size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    // This byte check matters for parse_url_origin, which skips the whole-text check that
    // parse_url makes.
    if (std::any_of(authority.begin(), authority.end(), is_forbidden)) {
        return url_error(text, "white space, control, non-ASCII or reserved character");
    }

    if (authority.find('@') != std::string_view::npos) {
        return url_error(text, "user information is not accepted");
    }
    std::string_view host;
    std::optional<std::string_view> port_text;
    // The host keeps its brackets. After ']' only nothing or ":port" may follow, so "[::1]x" is
    // refused.
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos || !is_ipv6(authority.substr(1, close - 1))) {
            return url_error(text, "malformed IPv6 address");
        }
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return url_error(text, "malformed IPv6 address");
            }
            port_text = after.substr(1);
        }
    } else {
        // The host ends at the first colon. A second colon stays in the port text, so "h:1:2"
        // fails as "port is not a number".
        size_t port_colon = authority.find(':');
        host = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) {
            port_text = authority.substr(port_colon + 1);
        }
        if (host.empty() ? url.scheme != "file" || port_text : !is_valid_name_host(ascii_lowercase(host))) {
            return url_error(text, host.empty() ? "empty host" : "malformed host");
        }
    }
    url.host = ascii_lowercase(host);

    if (port_text) {
        // The digit check refuses signs such as "+80". from_chars into uint16_t then refuses
        // "65536" as out of range, and it also refuses an empty port text.
        if (!is_ascii_digits(*port_text)) {
            return url_error(text, "port is not a number");
        }
        uint16_t port = 0;
        const char* end = port_text->data() + port_text->size();
        if (auto parsed = std::from_chars(port_text->data(), end, port);
            parsed.ec != std::errc() || parsed.ptr != end) {
            return url_error(text, "port out of range");
        }
        url.port = port;
    }
    return rest.substr(authority_end);
}

} // namespace

std::optional<uint16_t> Url::port_or_default() const {
    // An explicit port wins even when it equals the default. Schemes other than http and https,
    // such as app or file, have no default.
    if (port) {
        return port;
    }
    if (scheme == "http") {
        return uint16_t{80};
    }
    if (scheme == "https") {
        return uint16_t{443};
    }
    return std::nullopt;
}

std::optional<std::string_view> Url::domain() const {
    // Empty hosts (file), bracketed IPv6 hosts and IPv4 hosts have no domain. "localhost" gives
    // "localhost".
    if (host.empty() || host.front() == '[' || is_ipv4(host)) {
        return std::nullopt;
    }
    return std::string_view(host);
}

std::string Url::text() const {
    std::string out = scheme + "://" + host;
    if (port) {
        out += ':' + std::to_string(*port);
    }
    out += path;
    if (query) {
        out += '?' + *query;
    }
    if (fragment) {
        out += '#' + *fragment;
    }
    return out;
}

Result<Url> parse_url(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), is_forbidden)) {
        return url_error(text, "white space, control, non-ASCII or reserved character");
    }
    Url url;
    auto after_authority = read_origin(text, url);
    if (!after_authority) {
        return after_authority.error();
    }
    std::string_view rest = after_authority.value();

    // The fragment is split first, so a '?' after '#' stays in the fragment: "h/a#b?c" gives
    // fragment "b?c" and no query. A second '#' is refused.
    size_t fragment_start = rest.find('#');
    if (fragment_start != std::string_view::npos) {
        std::string_view fragment = rest.substr(fragment_start + 1);
        if (fragment.find('#') != std::string_view::npos || !has_valid_escapes(fragment)) {
            return url_error(text, "malformed fragment");
        }
        url.fragment = std::string(fragment);
        rest = rest.substr(0, fragment_start);
    }
    size_t query_start = rest.find('?');
    // The query starts at the first '?' before any fragment. Later '?' characters stay in the
    // query.
    if (query_start != std::string_view::npos) {
        std::string_view query = rest.substr(query_start + 1);
        if (!has_valid_escapes(query)) {
            return url_error(text, "malformed query");
        }
        url.query = std::string(query);
        rest = rest.substr(0, query_start);
    }
    if (!has_valid_escapes(rest)) {
        return url_error(text, "malformed path");
    }
    url.path = std::string(rest);
    if (url.path.empty() && std::find(root_path_schemes.begin(), root_path_schemes.end(), url.scheme) !=
                                root_path_schemes.end()) {
        url.path.push_back('/');
    }
    return url;
}

Result<Url> parse_url_origin(std::string_view text) {
    Url url;
    auto after_authority = read_origin(text, url);
    if (!after_authority) {
        return after_authority.error();
    }
    return url;
}

} // namespace toolkit
