/*
 * Turns paths into UTF-8 display text and strips at most one leading verbatim prefix from such
 * text.
 */
#include "host/path_text.hpp"

#include "toolkit/process/lossy_text.hpp"

namespace arvelle {

namespace {
constexpr std::string_view verbatim_prefix = "\\\\?\\";
}

std::string lossy_path_text(const std::filesystem::path& path) {
    return toolkit::lossy_utf8(path.native());
}

// The result views the caller's text, so that text must outlive it.
std::string_view strip_verbatim_prefix(std::string_view text) {
    if (text.starts_with(verbatim_prefix)) {
        text.remove_prefix(verbatim_prefix.size());
    }
    return text;
}

} // namespace arvelle
