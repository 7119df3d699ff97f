#include "host/startup_log.hpp"

#include "toolkit/process/system.hpp"

#include <fcntl.h>
#include <string>

namespace arvelle {

void write_log_line(const std::filesystem::path& log_path, std::string_view message) {
    std::string line(message);
    line += '\n';
    auto file = toolkit::sys::open_file(log_path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!file) {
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
