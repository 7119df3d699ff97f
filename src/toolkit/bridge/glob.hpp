#pragma once

// Glob patterns for labels (window and web-view labels, page URLs of remote grants). A pattern must match the
// whole text, case-sensitively, byte by byte; "/" and a leading "." are ordinary characters.
//
//   *        any run of bytes, the empty run included
//   ?        exactly one byte
//   [abc]    one byte of the set; ranges "a-z"; "[!...]" or "[^...]" for the complement; "]" first is literal
//   \c       the byte c itself

#include "toolkit/result.hpp"

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

class GlobPattern {
  public:
    bool matches(std::string_view text) const;
    // The text the pattern was compiled from.
    const std::string& text() const { return m_text; }

    bool operator==(const GlobPattern& other) const { return m_text == other.m_text; }

  private:
    friend Result<GlobPattern> compile_glob(std::string_view pattern);

    enum class Kind : uint8_t { byte, any_byte, any_run, set };
    struct Token {
        Kind kind;
        uint8_t byte = 0;       // for Kind::byte
        uint16_t set_index = 0; // for Kind::set
    };

    bool token_accepts(const Token& token, uint8_t byte) const;

    std::string m_text;
    // A pattern without wildcards compares as plain text: the common case ("main").
    bool m_literal = true;
    std::string m_literal_text;
    std::vector<Token> m_tokens;
    std::vector<std::bitset<256>> m_sets;
};

// Fails on an unclosed "[", an empty or reversed range, a set that names no byte, or a trailing "\".
Result<GlobPattern> compile_glob(std::string_view pattern);

} // namespace toolkit
