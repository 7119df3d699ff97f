/*
 * Compiles a glob text once into a list of tokens plus a table of 256-bit byte sets, then matches
 * whole texts against those tokens. compile_glob walks the pattern from left to right and turns
 * each star, question mark, bracket set, escape or plain byte into one token. It also records
 * whether any wildcard appeared; a pattern with none keeps its bytes, with escapes resolved, as
 * literal text. matches compares such a pattern by plain equality, and otherwise runs the tokens
 * with star back-tracking, asking token_accepts about each single-byte token.
 */
#include "toolkit/bridge/glob.hpp"

#include <limits>

namespace toolkit {

namespace {

// Quotes the whole pattern, so the caller can see which pattern failed.
Error glob_error(std::string_view pattern, std::string_view what) {
    return Error{"invalid glob pattern \"" + std::string(pattern) + "\": " + std::string(what)};
}

} // namespace

Result<GlobPattern> compile_glob(std::string_view pattern) {
    GlobPattern glob;
    glob.m_text = std::string(pattern);
    using Kind = GlobPattern::Kind;
    size_t at = 0;
    while (at < pattern.size()) {
        const auto c = static_cast<uint8_t>(pattern[at]);
        if (c == '*') {
            // Runs of stars mean the same as one and only cost time while matching.
            if (glob.m_tokens.empty() || glob.m_tokens.back().kind != Kind::any_run) {
                glob.m_tokens.push_back({Kind::any_run});
            }
            glob.m_literal = false;
            ++at;
        } else if (c == '?') {
            glob.m_tokens.push_back({Kind::any_byte});
            glob.m_literal = false;
            ++at;
        } else if (c == '\\') {
            // A backslash needs a byte after it. The escaped byte stays literal, so the pattern
            // a\* compares as the plain text a* without running any tokens.
            if (at + 1 == pattern.size()) {
                return glob_error(pattern, "it ends in an escape");
            }
            glob.m_tokens.push_back({Kind::byte, static_cast<uint8_t>(pattern[at + 1])});
            glob.m_literal_text.push_back(pattern[at + 1]);
            at += 2;
        } else if (c == '[') {
            size_t cursor = at + 1;
            bool negated = false;
            // Either ! or ^ right after the bracket negates the set. The flag is applied only
            // after the whole set is built.
            if (cursor < pattern.size() && (pattern[cursor] == '!' || pattern[cursor] == '^')) {
                negated = true;
                ++cursor;
            }
            std::bitset<256> set;
            // first lets a ] in the first member position, after any negation mark, be a member
            // rather than the close, so []a] holds ] and a.
            bool first = true;
            bool closed = false;
            while (cursor < pattern.size()) {
                auto low = static_cast<uint8_t>(pattern[cursor]);
                if (low == ']' && !first) {
                    closed = true;
                    ++cursor;
                    break;
                }
                first = false;
                // An escape at the very end breaks out with closed still false, so the set is
                // reported as never closed.
                if (low == '\\') {
                    if (cursor + 1 == pattern.size()) {
                        break;
                    }
                    low = static_cast<uint8_t>(pattern[++cursor]);
                }
                ++cursor;
                uint8_t high = low;
                // A dash forms a range only when a byte other than ] follows it. In [a-] the dash
                // is read as a member of its own on the next pass.
                if (cursor + 1 < pattern.size() && pattern[cursor] == '-' && pattern[cursor + 1] != ']') {
                    high = static_cast<uint8_t>(pattern[cursor + 1]);
                    cursor += 2;
                    if (high == '\\') {
                        if (cursor == pattern.size()) {
                            break;
                        }
                        high = static_cast<uint8_t>(pattern[cursor++]);
                    }
                    // Bounds compare as unsigned bytes, so [z-a] fails while [a-z] sets 26 bits.
                    if (high < low) {
                        return glob_error(pattern, "a range runs backwards");
                    }
                }
                for (unsigned b = low; b <= high; ++b) {
                    set.set(b);
                }
            }
            if (!closed) {
                return glob_error(pattern, "a \"[\" is never closed");
            }
            // Negation flips all 256 bits, so [!a] also accepts NUL and bytes 128 to 255.
            if (negated) {
                set.flip();
            }
            // Each member sets at least one bit and a closed set has at least one member. So this
            // can only trigger after negating a set that holds every byte.
            if (set.none()) {
                return glob_error(pattern, "a set matches no character");
            }
            // set_index is 16 bits wide, so the table stops at 65535 sets.
            if (glob.m_sets.size() == std::numeric_limits<uint16_t>::max()) {
                return glob_error(pattern, "too many sets");
            }
            glob.m_tokens.push_back({Kind::set, 0, static_cast<uint16_t>(glob.m_sets.size())});
            glob.m_sets.push_back(set);
            glob.m_literal = false;
            at = cursor;
        } else {
            glob.m_tokens.push_back({Kind::byte, c});
            glob.m_literal_text.push_back(static_cast<char>(c));
            ++at;
        }
    }
    // Only a wildcard-free pattern keeps its literal text; otherwise the bytes collected along the
    // way are dropped.
    if (!glob.m_literal) {
        glob.m_literal_text.clear();
    }
    return glob;
}

// any_run is handled by matches itself and never accepts a byte here.
bool GlobPattern::token_accepts(const Token& token, uint8_t byte) const {
    switch (token.kind) {
    case Kind::byte:
        return token.byte == byte;
    case Kind::any_byte:
        return true;
    case Kind::set:
        return m_sets[token.set_index].test(byte);
    case Kind::any_run:
        break;
    }
    return false;
}

bool GlobPattern::matches(std::string_view text) const {
    if (m_literal) {
        return text == m_literal_text;
    }
    // Greedy matching with one back-track point: the last star seen. Each star only ever needs to retry with
    // one more byte swallowed, which keeps the match linear in practice and quadratic at worst.
    size_t t = 0;
    size_t p = 0;
    size_t star_p = std::string_view::npos;
    size_t star_t = 0;
    while (t < text.size()) {
        // On a star, remember where it and the text stand, and first try the star as an empty run.
        if (p < m_tokens.size() && m_tokens[p].kind == Kind::any_run) {
            star_p = p++;
            star_t = t;
        } else if (p < m_tokens.size() && token_accepts(m_tokens[p], static_cast<uint8_t>(text[t]))) {
            ++p;
            ++t;
        } else if (star_p != std::string_view::npos) {
            p = star_p + 1;
            t = ++star_t;
        } else {
            // With no star to fall back on, the mismatch is final.
            return false;
        }
    }
    // The text is used up. Trailing stars can still match the empty run, but any other token left
    // means the text was too short.
    while (p < m_tokens.size() && m_tokens[p].kind == Kind::any_run) {
        ++p;
    }
    return p == m_tokens.size();
}

} // namespace toolkit
