#pragma once

#include "toolkit/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace toolkit {

// Resolves the two directories an app relies on: where its executable lies and where its per-user data lives.
class PathResolver {
  public:
    using EnvLookup = std::function<std::optional<std::string>(const char*)>;
    using ExeLookup = std::function<Result<std::filesystem::path>()>;

    // The lookups are seams for tests; the defaults read the process environment and /proc/self/exe.
    explicit PathResolver(std::string app_identifier, EnvLookup env = {}, ExeLookup exe = {});

    // The directory of the running executable.
    Result<std::filesystem::path> resource_dir() const;
    // $XDG_DATA_HOME when absolute, else $HOME/.local/share, joined with the app identifier.
    Result<std::filesystem::path> app_data_dir() const;

  private:
    std::string m_identifier;
    EnvLookup m_env;
    ExeLookup m_exe;
};

inline constexpr const char* unknown_path_message = "unknown path";

// The path of the running executable, or the operating system's message.
Result<std::filesystem::path> current_exe_path();

} // namespace toolkit
