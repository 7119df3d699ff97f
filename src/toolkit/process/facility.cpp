#include "toolkit/process/facility.hpp"

#include "toolkit/path_resolver.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace toolkit {

namespace detail {

struct ChildProcess {
    pid_t pid;
    UniqueFd pidfd;
};

// The threads of one child (its output readers, if any, and its waiter) and the channel they send to, or the
// one thread that collects a child's output (no channel). Heap-held, so the threads may count themselves
// done in `finished`. The count they reach is fixed here: a finishing thread must not read `threads` while
// the spawning thread may still be adding to it.
struct ChildThreads {
    ChildThreads(std::shared_ptr<EventChannel> channel, int expected)
        : channel(std::move(channel)), expected(expected) {}

    std::shared_ptr<EventChannel> channel;
    const int expected;
    std::atomic<int> finished{0};
    std::vector<std::jthread> threads;

    bool done() const { return finished.load() == expected; }
};

// Children and threads are let go as soon as they end, not at the next spawn: after a burst of page
// commands an idle host would otherwise sit on every one of their descriptors and stacks.
class FacilityCore {
  public:
    FacilityCore(ProcessFacility::ExeLookup exe, UniqueFd stop)
        : exe(std::move(exe)), m_stop(std::move(stop)) {}

    ~FacilityCore() {
        // Children go on running; only our reading and waiting stops, a reader waiting for its receiver too.
        (void)sys::signal_eventfd(m_stop.get());
        std::vector<std::unique_ptr<ChildThreads>> held;
        {
            std::lock_guard lock(m_mutex);
            held = std::exchange(m_threads, {});
            if (m_finished) {
                held.push_back(std::move(m_finished));
            }
        }
        for (const auto& group : held) {
            if (group->channel) {
                group->channel->stop_senders();
            }
        }
        // Joined outside the lock, which a finishing thread takes in group_done. The threads hold the core by
        // plain reference: all are joined here, before it goes.
        held.clear();
    }

    int stop_fd() const { return m_stop.get(); }

    void adopt(std::unique_ptr<ChildThreads> threads) {
        // Declared before the lock, so that it is joined after the lock is let go.
        std::unique_ptr<ChildThreads> joinable;
        std::lock_guard lock(m_mutex);
        // Threads that all counted out before their group got here found nothing in group_done: the group is
        // let go here instead.
        if (threads->done()) {
            joinable = std::exchange(m_finished, std::move(threads));
        } else {
            m_threads.push_back(std::move(threads));
        }
    }

    // Called by the thread whose count-out completed the group. A thread cannot join itself, so the group
    // waits in m_finished and the group finished before it is joined here, at once: its threads have all
    // counted out. At rest that leaves one group's threads, which hold no descriptors.
    void group_done(const ChildThreads* group) {
        // Declared before the lock, so that it is joined after the lock is let go.
        std::unique_ptr<ChildThreads> joinable;
        std::lock_guard lock(m_mutex);
        auto held = std::find_if(m_threads.begin(), m_threads.end(),
                                 [&](const auto& threads) { return threads.get() == group; });
        if (held == m_threads.end()) {
            return;
        }
        joinable = std::exchange(m_finished, std::move(*held));
        m_threads.erase(held);
    }

    void keep_page_child(SidecarChild child) {
        std::lock_guard lock(m_mutex);
        // The waiter tells of the end only after the child's pidfd is readable, and under this lock: a child
        // that has not ended here is let go by child_ended later.
        if (!child.has_ended()) {
            m_page_children.push_back(std::move(child));
        }
    }

    // Identity, not pid: the pid may be reused once the child is reaped.
    void child_ended(const ChildProcess* process) {
        // Declared before the lock, so that the child's descriptors are closed after the lock is let go.
        std::optional<SidecarChild> ended;
        std::lock_guard lock(m_mutex);
        auto held = std::find_if(m_page_children.begin(), m_page_children.end(),
                                 [&](const SidecarChild& child) { return child.m_process.get() == process; });
        if (held != m_page_children.end()) {
            ended.emplace(std::move(*held));
            m_page_children.erase(held);
        }
    }

    std::vector<SidecarChild> take_page_children() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_page_children, {});
    }

    const ProcessFacility::ExeLookup exe;

  private:
    UniqueFd m_stop;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<ChildThreads>> m_threads;
    // The latest group whose threads have all counted out, left for the next one to join.
    std::unique_ptr<ChildThreads> m_finished;
    std::vector<SidecarChild> m_page_children;
};

} // namespace detail

struct CommandAccess {
    static const std::shared_ptr<detail::FacilityCore>& core(const Command& command) {
        return command.m_core;
    }
};

namespace {

using detail::ChildProcess;
using detail::ChildThreads;
using detail::EventChannel;
using detail::FacilityCore;

constexpr std::size_t read_chunk_size = 64 * 1024;

// Counts a thread out of its group, however it ends; the last one out hands the group to the core to join.
class CountedOut {
  public:
    CountedOut(FacilityCore& core, ChildThreads& group) : m_core(core), m_group(group) {}
    ~CountedOut() {
        const int expected = m_group.expected;
        if (m_group.finished.fetch_add(1) + 1 == expected) {
            m_core.group_done(&m_group);
        }
    }
    CountedOut(const CountedOut&) = delete;
    CountedOut& operator=(const CountedOut&) = delete;

  private:
    FacilityCore& m_core;
    ChildThreads& m_group;
};

// Counts a thread out of the channel's senders, then out of its group. The first local of a sender, so that
// what the sender holds of the child goes before: once the senders are done, the child's descriptors are
// closed.
class SenderExit {
  public:
    SenderExit(EventChannel& channel, FacilityCore& core, ChildThreads& group)
        : m_channel(channel), m_counted(core, group) {}
    ~SenderExit() { m_channel.sender_done(); }
    SenderExit(const SenderExit&) = delete;
    SenderExit& operator=(const SenderExit&) = delete;

  private:
    EventChannel& m_channel;
    CountedOut m_counted;
};

// Waits for the descriptor to become readable; false when the facility asked its threads to stop first.
Result<bool> readable_before_stop(int fd, int stop_fd) {
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    auto ready = sys::poll_fds(fds, -1);
    if (!ready) {
        return ready.error();
    }
    return fds[1].revents == 0;
}

void read_output(UniqueFd pipe_end, OutputStream stream, std::shared_ptr<EventChannel> channel,
                 FacilityCore& core, ChildThreads& group) {
    SenderExit exit(*channel, core, group);
    // A local, so that it is closed before the exit counts us out; a parameter may outlive that.
    UniqueFd pipe = std::move(pipe_end);
    const int stop_fd = core.stop_fd();
    std::vector<char> buffer(read_chunk_size);
    for (;;) {
        auto readable = readable_before_stop(pipe.get(), stop_fd);
        if (!readable) {
            channel->send(ProcessError{readable.error().message});
            return;
        }
        if (!readable.value()) {
            return;
        }
        auto count = sys::read_some(pipe.get(), buffer);
        if (!count) {
            channel->send(ProcessError{count.error().message});
            return;
        }
        if (count.value() == 0) {
            return;
        }
        channel->send(OutputChunk{stream, std::string(buffer.data(), count.value())});
    }
}

void wait_for_end(std::shared_ptr<ChildProcess> child, std::shared_ptr<EventChannel> channel,
                  FacilityCore& core, ChildThreads& group) {
    SenderExit exit(*channel, core, group);
    // A local, so that our share of the pidfd goes before the exit counts us out.
    std::shared_ptr<ChildProcess> process = std::move(child);
    auto ended = readable_before_stop(process->pidfd.get(), core.stop_fd());
    if (!ended) {
        channel->send(ProcessError{ended.error().message});
        return;
    }
    if (!ended.value()) {
        return;
    }
    auto info = sys::wait_exited(process->pid);
    core.child_ended(process.get());
    if (!info) {
        channel->send(ProcessError{info.error().message});
        return;
    }
    if (info.value().si_code == CLD_EXITED) {
        channel->send(Terminated{info.value().si_status, std::nullopt});
    } else {
        channel->send(Terminated{std::nullopt, info.value().si_status});
    }
}

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

Result<void> check_no_nul(const Command& command) {
    bool nul = holds_nul(command.program().native()) || (command.dir() && holds_nul(command.dir()->native()));
    for (const auto& arg : command.args()) {
        nul = nul || holds_nul(arg);
    }
    for (const auto& [name, value] : command.env()) {
        nul = nul || holds_nul(name) || holds_nul(value);
        if (name.empty() || name.find('=') != std::string::npos) {
            return Error{"invalid environment variable name: " + name};
        }
    }
    if (nul) {
        return Error{"a command text holds a NUL byte"};
    }
    return {};
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

using SpawnActions = InitializedObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                       ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    InitializedObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The first non-zero code of the calls, as an error.
Result<void> spawn_setup(std::initializer_list<int> codes) {
    for (int code : codes) {
        if (code != 0) {
            return Error::from_errno(code);
        }
    }
    return {};
}

constexpr const char* discarded_output_path = "/dev/null";

struct OutputPipes {
    sys::Pipe output;
    sys::Pipe error;
};

struct ChildStreams {
    sys::Pipe input;
    // None when the command discards its output.
    std::optional<OutputPipes> output;
};

Result<ChildStreams> make_streams(bool with_output) {
    auto input = sys::make_pipe();
    if (!input) {
        return input.error();
    }
    if (!with_output) {
        return ChildStreams{std::move(input).value(), std::nullopt};
    }
    auto output = sys::make_pipe();
    if (!output) {
        return output.error();
    }
    auto error = sys::make_pipe();
    if (!error) {
        return error.error();
    }
    return ChildStreams{std::move(input).value(),
                        OutputPipes{std::move(output).value(), std::move(error).value()}};
}

// Standard output and error: the write ends of the pipes, or both on /dev/null.
Result<void> add_output_actions(posix_spawn_file_actions_t* actions,
                                const std::optional<OutputPipes>& pipes) {
    if (pipes) {
        return spawn_setup({
            ::posix_spawn_file_actions_adddup2(actions, pipes->output.write_end.get(), STDOUT_FILENO),
            ::posix_spawn_file_actions_adddup2(actions, pipes->error.write_end.get(), STDERR_FILENO),
        });
    }
    return spawn_setup({
        ::posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, discarded_output_path, O_WRONLY, 0),
        ::posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO),
    });
}

Result<pid_t> start_process(const Command& command, ChildStreams& streams) {
    std::vector<std::string> argv_texts{command.program().native()};
    argv_texts.insert(argv_texts.end(), command.args().begin(), command.args().end());
    std::vector<std::string> env_texts = merge_environment(inherited_environment(), command.env());
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (auto ready = spawn_setup({actions.init_error(), attributes.init_error()}); !ready) {
        return ready.error();
    }
    // Signal dispositions and the mask are inherited through exec; the child starts from the defaults.
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    const short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                           (command.new_session() ? POSIX_SPAWN_SETSID : 0));
    // The pipes' ends are all above 2, so no action overwrites a descriptor that a later one takes.
    if (auto output_ready = add_output_actions(actions.get(), streams.output); !output_ready) {
        return output_ready.error();
    }
    auto ready = spawn_setup({
        ::posix_spawn_file_actions_adddup2(actions.get(), streams.input.read_end.get(), STDIN_FILENO),
        command.dir() ? ::posix_spawn_file_actions_addchdir_np(actions.get(), command.dir()->c_str()) : 0,
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
        ::posix_spawnattr_setsigmask(attributes.get(), &no_signals),
        ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals),
        ::posix_spawnattr_setflags(attributes.get(), flags),
    });
    if (!ready) {
        return ready.error();
    }
    pid_t pid = 0;
    // posix_spawn reports a failed chdir or exec as its result, so a missing program is an error here and
    // never a child that exits at once.
    int code = ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
    if (code != 0) {
        return Error::from_errno(code);
    }
    return pid;
}

// Runs on a thread of its own until every reader and the waiter of the child are done.
void collect_output(EventReceiver receiver, OutputDone callback, FacilityCore& core, ChildThreads& group) {
    CountedOut counted(core, group);
    // Locals, so that what the callback holds is gone before we count out and are taken to be joined.
    EventReceiver events = std::move(receiver);
    OutputDone done = std::move(callback);
    ProcessOutput output;
    bool ended = false;
    while (auto event = events.receive()) {
        if (auto* chunk = std::get_if<OutputChunk>(&*event)) {
            (chunk->stream == OutputStream::standard_output ? output.standard_output
                                                            : output.standard_error) += chunk->bytes;
        } else if (auto* end = std::get_if<Terminated>(&*event)) {
            output.end = *end;
            ended = true;
        } else {
            done(Error{std::get<ProcessError>(*event).message});
            return;
        }
    }
    if (!ended) {
        done(Error{"the child's end was not seen: the child-process facility stopped first"});
        return;
    }
    done(std::move(output));
}

void end_unowned_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    (void)sys::wait_exited(pid);
}

} // namespace

pid_t SidecarChild::pid() const {
    return m_process->pid;
}

bool SidecarChild::has_ended() const {
    std::array<pollfd, 1> fds{pollfd{m_process->pidfd.get(), POLLIN, 0}};
    auto ready = sys::poll_fds(fds, 0);
    return ready && ready.value() > 0;
}

Result<void> SidecarChild::kill() const {
    return sys::pidfd_send_signal(m_process->pidfd.get(), SIGKILL);
}

Result<SpawnedProcess> spawn_command(Command command) {
    const auto& core = CommandAccess::core(command);
    if (auto valid = check_no_nul(command); !valid) {
        return valid.error();
    }
    auto streams = make_streams(!command.output_discarded());
    if (!streams) {
        return streams.error();
    }
    auto pid = start_process(command, streams.value());
    if (!pid) {
        return pid.error();
    }
    // The child holds its ends now; ours would keep the readers from ever seeing end of file.
    streams.value().input.read_end.reset();
    auto& output = streams.value().output;
    if (output) {
        output->output.write_end.reset();
        output->error.write_end.reset();
    }

    auto pidfd = sys::pidfd_open(pid.value());
    if (!pidfd) {
        end_unowned_child(pid.value());
        return pidfd.error();
    }
    auto process = std::make_shared<ChildProcess>(ChildProcess{pid.value(), std::move(pidfd).value()});
    // Two output readers (unless the output is discarded) and the waiter.
    const std::size_t senders = output ? 3 : 1;
    auto channel = std::make_shared<EventChannel>(static_cast<int>(senders), command.backlog());
    auto threads = std::make_unique<ChildThreads>(channel, static_cast<int>(senders));
    // The core outlives the threads: its destructor joins them.
    FacilityCore& owner = *core;
    try {
        threads->threads.reserve(senders);
        if (output) {
            threads->threads.emplace_back(read_output, std::move(output->output.read_end),
                                          OutputStream::standard_output, channel, std::ref(owner),
                                          std::ref(*threads));
            threads->threads.emplace_back(read_output, std::move(output->error.read_end),
                                          OutputStream::standard_error, channel, std::ref(owner),
                                          std::ref(*threads));
        }
        threads->threads.emplace_back(wait_for_end, process, channel, std::ref(owner), std::ref(*threads));
    } catch (const std::system_error& failure) {
        // The threads that did start end with the child: its pipes close and the waiter reaps it. No receiver
        // takes their events, so none of them waits for one.
        (void)sys::pidfd_send_signal(process->pidfd.get(), SIGKILL);
        channel->close_receiver();
        for (std::size_t never_started = threads->threads.size(); never_started < senders; ++never_started) {
            channel->sender_done();
        }
        // The waiter is started last, so it never started: the child is ours to reap.
        (void)sys::wait_exited(process->pid);
        return Error{failure.code().message()};
    }
    core->adopt(std::move(threads));
    return SpawnedProcess{EventReceiver(channel),
                          SidecarChild(process, std::move(streams.value().input.write_end))};
}

Result<ProcessFacility> ProcessFacility::create(ExeLookup exe) {
    auto stop = sys::make_eventfd();
    if (!stop) {
        return stop.error();
    }
    if (!exe) {
        exe = current_exe_path;
    }
    return ProcessFacility(std::make_shared<detail::FacilityCore>(std::move(exe), std::move(stop).value()));
}

Result<Command> ProcessFacility::new_sidecar_command(std::string_view name) const {
    auto exe = m_core->exe();
    if (!exe) {
        return exe.error();
    }
    if (!exe.value().has_parent_path()) {
        return Error{no_exe_parent_message};
    }
    return Command(exe.value().parent_path() / sidecar_file_name(name, host_platform), m_core);
}

Result<SidecarChild> ProcessFacility::spawn_collecting(Command command, OutputDone done) const {
    command.set_backlog(Backlog::all);
    auto spawned = spawn_command(std::move(command));
    if (!spawned) {
        return spawned.error();
    }
    // The collector only receives: it has no channel to stop, and ends when the child's senders do.
    auto collector = std::make_unique<ChildThreads>(nullptr, 1);
    try {
        collector->threads.emplace_back(collect_output, std::move(spawned.value().events), std::move(done),
                                        std::ref(*m_core), std::ref(*collector));
    } catch (const std::system_error& failure) {
        (void)spawned.value().child.kill();
        return Error{failure.code().message()};
    }
    m_core->adopt(std::move(collector));
    return std::move(spawned.value().child);
}

void ProcessFacility::track_page_child(SidecarChild child) {
    m_core->keep_page_child(std::move(child));
}

void ProcessFacility::end_page_children() {
    for (const auto& child : m_core->take_page_children()) {
        (void)child.kill();
    }
}

} // namespace toolkit
