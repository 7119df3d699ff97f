#pragma once

// A command for a child process: the program, its arguments, environment entries set on top of the inherited
// environment, a working directory, and how the child stands to the host: what its event stream keeps, its
// own session, its output discarded. No shell is involved anywhere: each argument reaches the child as one
// argv entry, byte for byte.

#include "toolkit/process/events.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolkit {

namespace detail {
class FacilityCore;
}

class Command {
  public:
    Command& add_arg(std::string arg);
    // Replaces an inherited variable of that name; set twice, the later value wins.
    Command& set_env(std::string name, std::string value);
    Command& set_dir(std::filesystem::path dir);
    // Backlog::latest unless set: a receiver that reads every event to the end chooses Backlog::all.
    Command& set_backlog(Backlog backlog);
    // The child leads a session (and process group) of its own, so that what ends the host's terminal session
    // or its foreground job (SIGHUP, Ctrl-C) does not reach it.
    Command& set_new_session();
    // The child's standard output and error go to /dev/null, which outlives the host, so the child never
    // meets a pipe without a reader; its event stream carries no output then.
    Command& discard_output();

    const std::filesystem::path& program() const { return m_program; }
    const std::vector<std::string>& args() const { return m_args; }
    const std::vector<std::pair<std::string, std::string>>& env() const { return m_env; }
    const std::optional<std::filesystem::path>& dir() const { return m_dir; }
    Backlog backlog() const { return m_backlog; }
    bool new_session() const { return m_new_session; }
    bool output_discarded() const { return m_output_discarded; }

  private:
    friend class ProcessFacility;
    friend struct CommandAccess;
    Command(std::filesystem::path program, std::shared_ptr<detail::FacilityCore> core)
        : m_program(std::move(program)), m_core(std::move(core)) {}

    std::filesystem::path m_program;
    std::vector<std::string> m_args;
    std::vector<std::pair<std::string, std::string>> m_env;
    std::optional<std::filesystem::path> m_dir;
    Backlog m_backlog = Backlog::latest;
    bool m_new_session = false;
    bool m_output_discarded = false;
    std::shared_ptr<detail::FacilityCore> m_core;
};

enum class Platform { posix, windows };
inline constexpr Platform host_platform = Platform::posix;

// The file name of a sidecar program: the name itself, with ".exe" appended on Windows.
std::string sidecar_file_name(std::string_view name, Platform platform);

// The child's environment: the inherited "NAME=value" entries with every name the overrides set removed,
// followed by the overrides in their order (a name set twice keeps its later value, in its first place).
std::vector<std::string> merge_environment(const std::vector<std::string>& inherited,
                                           const std::vector<std::pair<std::string, std::string>>& overrides);

} // namespace toolkit
