#pragma once

// The child-process facility: forms sidecar commands and spawns them with piped standard streams, reading the
// child's output and waiting for its end on threads of its own. An app keeps one facility in managed state;
// the facility joins its threads when the last copy goes, and leaves the children themselves running.

#include "toolkit/process/command.hpp"
#include "toolkit/process/events.hpp"
#include "toolkit/process/system.hpp"
#include "toolkit/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <sys/types.h>

namespace toolkit {

namespace detail {
struct ChildProcess;
}

inline constexpr const char* no_exe_parent_message = "current executable path has no parent";

// A spawned child: a shared handle of the process and the write end of its standard-input pipe.
class SidecarChild {
  public:
    SidecarChild(std::shared_ptr<detail::ChildProcess> process, UniqueFd stdin_writer)
        : m_process(std::move(process)), m_stdin(std::move(stdin_writer)) {}

    pid_t pid() const;
    // Whether the child has ended (it may not have been reaped yet).
    bool has_ended() const;
    // Ends the child with SIGKILL. Safe after the child has ended and been reaped: the handle is a pidfd.
    Result<void> kill() const;
    // Closes the child's standard input, so that a child reading it sees its end.
    void close_stdin() { m_stdin.reset(); }

  private:
    friend class ProcessFacility;
    friend class detail::FacilityCore;
    std::shared_ptr<detail::ChildProcess> m_process;
    UniqueFd m_stdin;
};

struct SpawnedProcess {
    EventReceiver events;
    SidecarChild child;
};

// What a child left when it ended: how it ended and everything it wrote.
struct ProcessOutput {
    Terminated end;
    std::string standard_output;
    std::string standard_error;
};

using OutputDone = std::function<void(Result<ProcessOutput>)>;

// Spawns the command: three pipes (one when the output is discarded), the process (posix_spawn; every
// descriptor but the three streams closed in the child), two output readers (none when the output is
// discarded) and a waiter. A program that is missing or cannot be executed is an error with the system's
// message, as is a failed pipe or thread; no process is left behind then.
Result<SpawnedProcess> spawn_command(Command command);

class ProcessFacility {
  public:
    using ExeLookup = std::function<Result<std::filesystem::path>()>;

    // The lookup of the running executable is a seam for tests; the default reads /proc/self/exe.
    static Result<ProcessFacility> create(ExeLookup exe = {});

    // A command for the program of that name in the directory of the running executable.
    Result<Command> new_sidecar_command(std::string_view name) const;

    // Spawns the command and collects all it writes on a thread of the facility's, which calls `done` once,
    // after the child has ended: with its output, or with the error that stopped the collection (the facility
    // going away first, say). A spawn that fails is returned as the error and `done` is never called.
    Result<SidecarChild> spawn_collecting(Command command, OutputDone done) const;

    // Keeps a child that a page started; end_page_children ends those at the app's exit.
    void track_page_child(SidecarChild child);
    void end_page_children();

  private:
    explicit ProcessFacility(std::shared_ptr<detail::FacilityCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::FacilityCore> m_core;
};

} // namespace toolkit
