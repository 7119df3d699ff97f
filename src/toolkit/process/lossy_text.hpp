#pragma once

#include <string>
#include <string_view>

namespace toolkit {

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD, valid text is kept as is.
std::string lossy_utf8(std::string_view bytes);

} // namespace toolkit
