/*
 * Parses strict semantic version text into a Version, working from the end inward. The build part
 * after the first '+' is cut off first, then the pre-release part after the first '-' of what is
 * left, and only then are the three dotted numbers of the core read. Both cut parts pass the same
 * identifier check, and only the pre-release also refuses numeric identifiers with leading zeros.
 */
#include "toolkit/semver.hpp"

#include "toolkit/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace toolkit {
namespace {

bool is_identifier_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-';
}

std::optional<uint64_t> parse_number(std::string_view s) {
    // Leading zeros are refused before conversion. from_chars then fails on an empty text and on
    // values past 2^64-1, such as "18446744073709551616".
    if (!is_ascii_digits(s) || (s.size() > 1 && s.front() == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; a pre-release forbids leading zeros in numeric ones.
bool is_valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    size_t start = 0;
    while (true) {
        // With no further dot, find gives npos and min clamps it to the size, so the last
        // identifier runs to the end.
        size_t end = std::min(s.find('.', start), s.size());
        std::string_view identifier = s.substr(start, end - start);
        // An empty identifier covers "a..b", a leading or trailing dot, and an empty part such as
        // "1.0.0-".
        if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return false;
        }
        // In a pre-release "01" is refused, but "0", "0a" and "01a" pass, since only all-digit
        // identifiers count as numeric.
        if (numeric_without_leading_zero && identifier.size() > 1 && identifier.front() == '0' &&
            is_ascii_digits(identifier)) {
            return false;
        }
        if (end == s.size()) {
            return true;
        }
        start = end + 1;
    }
}

// Cuts "<separator><identifiers>" off the end of `text` into `part`, if the separator is there; false when
// the identifiers are malformed.
bool cut_identifiers(std::string_view& text, char separator, bool numeric_without_leading_zero,
                     std::string& part) {
    size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        return true;
    }
    std::string_view identifiers = text.substr(at + 1);
    if (!is_valid_identifiers(identifiers, numeric_without_leading_zero)) {
        return false;
    }
    part = std::string(identifiers);
    text = text.substr(0, at);
    return true;
}

Error version_error(std::string_view text, std::string_view reason) {
    return Error{"invalid version \"" + std::string(text) + "\": " + std::string(reason)};
}

} // namespace

Result<Version> parse_version(std::string_view text) {
    Version version;
    std::string_view core = text;
    // The build part is cut first so that a '-' inside it, as in "1.0.0+build-5", is not taken for
    // the start of a pre-release.
    if (!cut_identifiers(core, '+', false, version.build)) {
        return version_error(text, "malformed build part");
    }
    if (!cut_identifiers(core, '-', true, version.pre)) {
        return version_error(text, "malformed pre-release part");
    }

    uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    size_t start = 0;
    for (size_t i = 0; i < 3; ++i) {
        size_t end = i < 2 ? core.find('.', start) : core.size();
        if (end == std::string_view::npos) {
            return version_error(text, "expected major.minor.patch");
        }
        std::optional<uint64_t> number = parse_number(core.substr(start, end - start));
        if (!number) {
            return version_error(text, "version number empty, not decimal, with a leading zero or too large");
        }
        *parts[i] = *number;
        start = end + 1;
    }
    return version;
}

} // namespace toolkit
