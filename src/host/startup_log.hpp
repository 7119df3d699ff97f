#pragma once

// The start-up log, "server-startup.log" in the app data directory: where the set-up hook looked for the
// server and, when the launch failed after that, why. One line a message, each written with one append; a
// failed write is ignored, it never changes how a start goes, and anything at the path that is not a regular
// file (a FIFO, a socket, a device, a directory; links followed) counts as one. Lines of earlier starts are
// kept.

#include "toolkit/result.hpp"

#include <filesystem>
#include <string_view>

namespace arvelle {

inline constexpr const char* startup_log_name = "server-startup.log";
inline constexpr const char* not_listening_message =
    "server did not listen on 127.0.0.1:3000 within 30 seconds";

// Appends the message and a line feed in one write, creating the file if needed, and closes it again. Never
// blocks.
void write_log_line(const std::filesystem::path& log_path, std::string_view message);

// "sidecar lookup failed: <error>"; hands the error back unchanged.
toolkit::Error log_lookup_failure(const std::filesystem::path& log_path, toolkit::Error error);
// "sidecar spawn failed: <error>"; hands the error back unchanged.
toolkit::Error log_spawn_failure(const std::filesystem::path& log_path, toolkit::Error error);
void log_not_listening(const std::filesystem::path& log_path);

} // namespace arvelle
