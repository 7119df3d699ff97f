/*
 * Resolves the executable's directory and the per-user data directory through two lookups that
 * tests may inject; when a lookup is empty the constructor falls back to getenv and to reading the
 * /proc/self/exe link. Both methods report any failure as unknown_path_message, dropping the
 * lookup's own reason.
 */
#include "toolkit/path_resolver.hpp"

#include <cstdlib>
#include <system_error>

namespace toolkit {

namespace {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

Result<std::filesystem::path> current_exe_path() {
    std::error_code error;
    // /proc/self/exe is a symbolic link to the running executable; a failure carries the operating
    // system's message.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return Error{error.message()};
    }
    return path;
}

PathResolver::PathResolver(std::string app_identifier, EnvLookup env, ExeLookup exe)
    : m_identifier(std::move(app_identifier)), m_env(env ? std::move(env) : EnvLookup(process_env)),
      m_exe(exe ? std::move(exe) : ExeLookup(current_exe_path)) {}

Result<std::filesystem::path> PathResolver::resource_dir() const {
    auto exe = m_exe();
    // A bare file name such as "app" has no parent path and ends in the same error as a failed
    // lookup.
    if (!exe.ok() || !exe.value().has_parent_path()) {
        return Error{unknown_path_message};
    }
    return exe.value().parent_path();
}

Result<std::filesystem::path> PathResolver::app_data_dir() const {
    // A relative or empty XDG_DATA_HOME is ignored and the HOME rule applies instead.
    if (auto xdg = m_env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        return std::filesystem::path(*xdg) / m_identifier;
    }
    // An empty HOME counts as unset. With HOME=/home/u and identifier "x", the result is
    // /home/u/.local/share/x.
    if (auto home = m_env("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share" / m_identifier;
    }
    return Error{unknown_path_message};
}

} // namespace toolkit
