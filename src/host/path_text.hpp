#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace arvelle {

// A path as UTF-8 text for logs, messages and the server's settings: bytes that are not valid UTF-8 become
// U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// The text without one leading "\\?\" (the verbatim prefix of extended-length Windows paths), if it has one.
std::string_view strip_verbatim_prefix(std::string_view text);

} // namespace arvelle
