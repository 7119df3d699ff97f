#include "host/startup_log.hpp"

#include "toolkit/process/system.hpp"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace arvelle {

void write_log_line(const std::filesystem::path& log_path, std::string_view message) {
    std::string line(message);
    line += '\n';
    // Opening never waits (a FIFO without a reader fails at once) and never takes a controlling terminal;
    // whatever is there, a link to a regular file aside, is left untouched.
    auto file =
        toolkit::sys::open_file(log_path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (!file) {
        return;
    }
    auto metadata = toolkit::sys::stat_fd(file.value().get());
    if (!metadata || !S_ISREG(metadata.value().st_mode)) {
        return;
    }
    (void)toolkit::sys::write_some(file.value().get(), line);
}

toolkit::Error log_lookup_failure(const std::filesystem::path& log_path, toolkit::Error error) {
    write_log_line(log_path, "sidecar lookup failed: " + error.message);
    return error;
}

toolkit::Error log_spawn_failure(const std::filesystem::path& log_path, toolkit::Error error) {
    write_log_line(log_path, "sidecar spawn failed: " + error.message);
    return error;
}

void log_not_listening(const std::filesystem::path& log_path) {
    write_log_line(log_path, not_listening_message);
}

} // namespace arvelle
