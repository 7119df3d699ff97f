#pragma once

// JSON text parsed with a nesting limit that stops the parse the moment it is passed, so that a hostile text
// costs one read of its bytes, never a tree of it.

#include "toolkit/result.hpp"

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace toolkit {

// The value, or "not valid JSON text", or "nested deeper than <max_depth> levels" (arrays and objects count).
Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth);

} // namespace toolkit
