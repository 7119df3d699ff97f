#include "toolkit/process/lossy_text.hpp"

#include <cstdint>

namespace toolkit {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 with `bad_length` set to the length of its
// maximal ill-formed subpart (the lead byte plus the continuation bytes that were still allowed).
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad_length) {
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t needed = 0;
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF; // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        bad_length = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        std::size_t index = at + i;
        uint8_t low = i == 1 ? second_low : 0x80;
        uint8_t high = i == 1 ? second_high : 0xBF;
        if (index >= bytes.size() || byte(index) < low || byte(index) > high) {
            bad_length = i;
            return 0;
        }
    }
    return needed + 1;
}

} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad_length = 0;
        std::size_t length = sequence_length(bytes, at, bad_length);
        if (length > 0) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            text.append(replacement_character);
            at += bad_length;
        }
    }
    return text;
}

} // namespace toolkit
