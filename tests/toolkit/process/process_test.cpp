/*
 * Tests the process toolkit's helpers for sidecar names, environment merging, lossy UTF-8 and page
 * sidecar checks, then real spawns of a shell script named node that is written beside a
 * facility's executable. Each spawn yields a child handle and an event receiver. `collect` drains
 * the receiver until it yields nothing, sorting output by stream and keeping the termination and
 * any error messages. Event channels are also driven directly to check the two backlog policies:
 * latest keeps the newest output within a byte limit, while all holds the sender at the limit and
 * loses nothing. The facility tests cover page-started children, their descriptors and what
 * happens when the facility is destroyed first.
 */
#include "support/test_names.hpp"
#include "toolkit/process/command.hpp"
#include "toolkit/process/facility.hpp"
#include "toolkit/process/lossy_text.hpp"
#include "toolkit/process/shell_plugin.hpp"
#include "toolkit/process_support.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace process_support;

// What collect gathers from one receiver. `end` stays empty if no termination arrived, so tests
// assert it before reading its code or signal.
struct Collected {
    std::string output;
    std::string errors;
    std::vector<std::string> failures;
    std::optional<toolkit::Terminated> end;
};

// Output chunks are appended in arrival order to the buffer for their stream, and a later
// termination overwrites an earlier one. Any other event is taken as a ProcessError, because
// std::get throws for any other alternative.
Collected collect(toolkit::EventReceiver& events) {
    Collected collected;
    while (auto event = events.receive()) {
        if (auto* chunk = std::get_if<toolkit::OutputChunk>(&*event)) {
            (chunk->stream == toolkit::OutputStream::standard_output ? collected.output : collected.errors) +=
                chunk->bytes;
        } else if (auto* end = std::get_if<toolkit::Terminated>(&*event)) {
            collected.end = *end;
        } else {
            collected.failures.push_back(std::get<toolkit::ProcessError>(*event).message);
        }
    }
    return collected;
}

// Runs a stand-in "node" with the script body to its end and collects what it did.
Collected run_stand_in(const std::string& body, const std::function<void(toolkit::Command&)>& adjust = {}) {
    ScratchDir dir;
    write_script(dir.path() / "node", body);
    auto facility = facility_in(dir.path());
    auto command = facility.new_sidecar_command("node");
    EXPECT_TRUE(command.ok());
    if (adjust) {
        adjust(command.value());
    }
    auto spawned = toolkit::spawn_command(std::move(command).value());
    EXPECT_TRUE(spawned.ok()) << spawned.error().message;
    // Closing standard input before draining lets scripts that read it, such as `cat`, see end of
    // input and finish; otherwise collect would wait on a child that never ends.
    spawned.value().child.close_stdin();
    return collect(spawned.value().events);
}

// Spawns the stand-in "node" beside the facility's executable, as it is.
toolkit::Result<toolkit::SpawnedProcess> spawn_node(const toolkit::ProcessFacility& facility) {
    // The command's result is unwrapped without a check, so the facility must have found its
    // directory. Spawn failures are still handed back to the caller.
    return toolkit::spawn_command(std::move(facility.new_sidecar_command("node")).value());
}

struct FileNameCase {
    const char* name;
    toolkit::Platform platform;
    const char* expected;
};

class SidecarFileName : public testing::TestWithParam<FileNameCase> {};

// The suffix is added without looking at the name: a name already ending in .exe gets a second
// .exe on windows, and posix leaves every name unchanged.
TEST_P(SidecarFileName, AppendsExeOnWindowsOnly) {
    EXPECT_EQ(toolkit::sidecar_file_name(GetParam().name, GetParam().platform), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SidecarFileName,
                         testing::Values(FileNameCase{"node", toolkit::Platform::posix, "node"},
                                         FileNameCase{"node", toolkit::Platform::windows, "node.exe"},
                                         FileNameCase{"node.exe", toolkit::Platform::windows, "node.exe.exe"},
                                         FileNameCase{"node.exe", toolkit::Platform::posix, "node.exe"}),
                         [](const testing::TestParamInfo<FileNameCase>& info) {
                             // Test names combine the name with the platform, because the same
                             // name appears for both platforms.
                             const char* platform =
                                 info.param.platform == toolkit::Platform::windows ? "windows" : "posix";
                             return test_names::from_text(info.param.name) + "_on_" + platform;
                         });

struct MergeCase {
    const char* name;
    std::vector<std::string> inherited;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::vector<std::string> expected;
};

class MergeEnvironment : public testing::TestWithParam<MergeCase> {};

// As the cases show, an override removes the inherited entry whose name before the first = matches
// exactly and with the same case, then appends in setting order. A name set twice keeps its first
// position with the later value, so {A=1, B=2, A=3} gives A=3, B=2.
TEST_P(MergeEnvironment, SetsEntriesOnTopOfTheInheritedOnes) {
    EXPECT_EQ(toolkit::merge_environment(GetParam().inherited, GetParam().overrides), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeEnvironment,
    testing::Values(MergeCase{"nothing_set", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
                    MergeCase{"added", {"A=1"}, {{"PORT", "3000"}}, {"A=1", "PORT=3000"}},
                    MergeCase{"replaced", {"PORT=80", "A=1"}, {{"PORT", "3000"}}, {"A=1", "PORT=3000"}},
                    MergeCase{"prefix_names_are_other_names",
                              {"PORTS=1", "POR=2"},
                              {{"PORT", "3000"}},
                              {"PORTS=1", "POR=2", "PORT=3000"}},
                    MergeCase{"case_matters", {"port=80"}, {{"PORT", "3000"}}, {"port=80", "PORT=3000"}},
                    MergeCase{"order_of_setting_kept",
                              {},
                              {{"PORT", "3000"}, {"HOSTNAME", "127.0.0.1"}, {"ARVL_DATA_DIR", "/d"}},
                              {"PORT=3000", "HOSTNAME=127.0.0.1", "ARVL_DATA_DIR=/d"}},
                    MergeCase{
                        "set_twice_later_wins", {}, {{"A", "1"}, {"B", "2"}, {"A", "3"}}, {"A=3", "B=2"}},
                    MergeCase{"value_with_equals_sign", {"A=x=y"}, {{"B", "p=q"}}, {"A=x=y", "B=p=q"}},
                    MergeCase{"empty_value", {"A=1"}, {{"A", ""}}, {"A="}}),
    test_names::NameField{});

struct LossyCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

class LossyUtf8 : public testing::TestWithParam<LossyCase> {};

// A truncated sequence whose bytes are valid so far becomes one replacement, as in
// truncated_three_byte. Overlong, surrogate and above-range sequences give one replacement per
// byte, because their second byte is already out of range.
TEST_P(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
    EXPECT_EQ(toolkit::lossy_utf8(GetParam().bytes), GetParam().expected);
}

// The bytes that each ill-formed part is replaced with, compared as raw bytes.
const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8,
    testing::Values(LossyCase{"ascii", "/home/u/a b", "/home/u/a b"},
                    LossyCase{"valid_multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    LossyCase{"empty", "", ""}, LossyCase{"lone_continuation", "a\x80z", "a" + fffd + "z"},
                    LossyCase{"invalid_byte_ff", "\xFF\xFE", fffd + fffd},
                    LossyCase{"truncated_three_byte", "\xE2\x82z", fffd + "z"},
                    LossyCase{"truncated_at_end", "x\xF0\x9F\x98", "x" + fffd},
                    LossyCase{"overlong_two_byte", "\xC0\xAF", fffd + fffd},
                    LossyCase{"overlong_three_byte", "\xE0\x80\xAF", fffd + fffd + fffd},
                    LossyCase{"surrogate_half", "\xED\xA0\x80", fffd + fffd + fffd},
                    LossyCase{"above_unicode", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
                    LossyCase{"last_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    LossyCase{"lead_then_ascii", "\xC3(", fffd + "("}),
    test_names::NameField{});

struct SidecarCheckCase {
    const char* name;
    const char* requested;
    const char* sidecar; // nullptr: refused
};

class PageSidecar : public testing::TestWithParam<SidecarCheckCase> {};

// A request passes only if it equals a listed entry, or that entry plus a lowercase .exe, and the
// result is the part after the directory. Case, length and directory must match exactly. A refusal
// appends the requested text to a fixed message.
TEST_P(PageSidecar, PassesOnlyListedNames) {
    const std::vector<std::string> external_binaries{"binaries/node"};
    auto sidecar = toolkit::page_sidecar_name(GetParam().requested, external_binaries);
    if (GetParam().sidecar) {
        ASSERT_TRUE(sidecar.ok()) << sidecar.error().message;
        EXPECT_EQ(sidecar.value(), GetParam().sidecar);
    } else {
        ASSERT_FALSE(sidecar.ok());
        EXPECT_EQ(sidecar.error().message,
                  std::string(
                      "sidecar is not configured in the external-program list (bundle.external_binaries): ") +
                      GetParam().requested);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageSidecar,
                         testing::Values(SidecarCheckCase{"whole", "binaries/node", "node"},
                                         SidecarCheckCase{"exe_removed", "binaries/node.exe", "node"},
                                         SidecarCheckCase{"bare_name", "node", nullptr},
                                         SidecarCheckCase{"exe_twice", "binaries/node.exe.exe", nullptr},
                                         SidecarCheckCase{"other_case", "binaries/Node", nullptr},
                                         SidecarCheckCase{"longer", "binaries/nodejs", nullptr},
                                         SidecarCheckCase{"trailing_space", "binaries/node ", nullptr},
                                         SidecarCheckCase{"upper_exe", "binaries/node.EXE", nullptr},
                                         SidecarCheckCase{"other_dir", "bin/node", nullptr},
                                         SidecarCheckCase{"empty", "", nullptr}),
                         test_names::NameField{});

// The program is the requested name joined to the executable's parent directory, and no arguments
// are set yet.
TEST(NewSidecarCommand, IsTheProgramBesideTheExecutable) {
    auto facility = facility_in("/opt/arvelle");
    auto command = facility.new_sidecar_command("node");
    ASSERT_TRUE(command.ok());
    EXPECT_EQ(command.value().program(), "/opt/arvelle/node");
    EXPECT_TRUE(command.value().args().empty());
}

// Creating the facility succeeds even when the executable lookup fails. The error only shows up at
// new_sidecar_command, carrying the lookup's own message, and a bare name with no parent gets a
// message of its own.
TEST(NewSidecarCommand, ReportsWhyTheExecutableGivesNoDirectory) {
    auto no_exe = toolkit::ProcessFacility::create([]() -> toolkit::Result<std::filesystem::path> {
        return toolkit::Error{"No such file or directory"};
    });
    EXPECT_EQ(no_exe.value().new_sidecar_command("node").error().message, "No such file or directory");
    auto no_parent = toolkit::ProcessFacility::create(
        []() -> toolkit::Result<std::filesystem::path> { return std::filesystem::path("arvelle"); });
    EXPECT_EQ(no_parent.value().new_sidecar_command("node").error().message,
              "current executable path has no parent");
}

// The arguments include shell metacharacters, an empty string, a newline, a byte that is not valid
// UTF-8 and a leading dash. The script prints each one followed by a NUL, so an exact round trip
// through split_nul shows none was split, expanded or dropped.
TEST(Spawn, PassesEachArgumentByteForByteWithNoShell) {
    const std::vector<std::string> args{
        "plain", "two words",     "\"double\" 'single'", "$HOME `id` $(id)", "a;b|c&d>e",
        "",      "back\\slash\\", "new\nline",           "bad \xFF utf8",    "*",
        "-e"};
    auto collected = run_stand_in("printf '%s\\0' \"$@\"\n", [&](toolkit::Command& command) {
        for (const auto& arg : args) {
            command.add_arg(arg);
        }
    });
    EXPECT_EQ(split_nul(collected.output), args);
    ASSERT_TRUE(collected.end);
    EXPECT_EQ(collected.end->code, 0);
}

TEST(Spawn, SetsEnvironmentEntriesOnTopOfTheInheritedOnes) {
    ::setenv("LAUNCH_TEST_INHERITED", "kept", 1);
    ::setenv("LAUNCH_TEST_REPLACED", "old", 1);
    // The variables are set in this process before the spawn so the child inherits them, and
    // removed afterwards. Counting exact entries checks that the replaced variable appears once,
    // with the new value only, and that a value holding = survives.
    auto collected = run_stand_in("env -0\n", [](toolkit::Command& command) {
        command.set_env("LAUNCH_TEST_REPLACED", "new value").set_env("LAUNCH_TEST_ADDED", "a=b");
    });
    ::unsetenv("LAUNCH_TEST_INHERITED");
    ::unsetenv("LAUNCH_TEST_REPLACED");
    auto entries = split_nul(collected.output);
    auto count = [&](const std::string& entry) { return std::count(entries.begin(), entries.end(), entry); };
    EXPECT_EQ(count("LAUNCH_TEST_INHERITED=kept"), 1);
    EXPECT_EQ(count("LAUNCH_TEST_REPLACED=new value"), 1);
    EXPECT_EQ(count("LAUNCH_TEST_REPLACED=old"), 0);
    EXPECT_EQ(count("LAUNCH_TEST_ADDED=a=b"), 1);
}

TEST(Spawn, RunsInTheWorkingDirectoryGivenByteForByte) {
    // The directory name holds a byte that is not valid UTF-8. The expected text uses the
    // canonical path because pwd -P resolves symlinks.
    ScratchDir dir("work dir \xFF");
    auto collected =
        run_stand_in("pwd -P\n", [&](toolkit::Command& command) { command.set_dir(dir.path()); });
    EXPECT_EQ(collected.output, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Spawn, ClosesEveryOtherDescriptorInTheChild) {
    // Duplicates stderr onto descriptor 50 or higher, away from the standard streams. The script
    // then checks whether the child's /proc fd directory has an entry with that same number.
    int open_here = ::fcntl(STDERR_FILENO, F_DUPFD, 50);
    ASSERT_GE(open_here, 50);
    auto collected =
        run_stand_in("test -e /proc/$$/fd/" + std::to_string(open_here) + " && echo leaked || echo closed\n");
    ::close(open_here);
    EXPECT_EQ(collected.output, "closed\n");
}

TEST(Spawn, ReportsOutputAndHowTheChildEnded) {
    auto exited = run_stand_in("echo out; echo err >&2; exit 7\n");
    EXPECT_EQ(exited.output, "out\n");
    EXPECT_EQ(exited.errors, "err\n");
    EXPECT_TRUE(exited.failures.empty());
    ASSERT_TRUE(exited.end);
    EXPECT_EQ(exited.end->code, 7);
    EXPECT_EQ(exited.end->signal, std::nullopt);

    // The shell sends SIGTERM to itself, so the termination carries that signal and no exit code.
    auto signalled = run_stand_in("kill -TERM $$\n");
    ASSERT_TRUE(signalled.end);
    EXPECT_EQ(signalled.end->code, std::nullopt);
    EXPECT_EQ(signalled.end->signal, SIGTERM);
}

TEST(Spawn, GivesTheChildItsStandardInput) {
    // Only the echo shows up: `cat` gets end of input at once because run_stand_in closes stdin,
    // so it prints nothing.
    auto collected = run_stand_in("cat; echo done\n");
    EXPECT_EQ(collected.output, "done\n");
}

struct SpawnFailureCase {
    const char* name;
    std::function<void(const std::filesystem::path& dir, toolkit::Command& command)> prepare;
    const char* message;
};

class SpawnFailure : public testing::TestWithParam<SpawnFailureCase> {};

// Each failure comes back from spawn_command itself, either as the system's error text or as the
// toolkit's own text for bad arguments and variable names.
TEST_P(SpawnFailure, IsAnErrorWithTheSystemsMessage) {
    ScratchDir dir;
    auto facility = facility_in(dir.path());
    auto command = facility.new_sidecar_command("node");
    GetParam().prepare(dir.path(), command.value());
    auto spawned = toolkit::spawn_command(std::move(command).value());
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpawnFailure,
                         testing::Values(SpawnFailureCase{"missing_program", [](const auto&, auto&) {},
                                                          "No such file or directory"},
                                         SpawnFailureCase{"not_executable",
                                                          [](const auto& dir, auto&) {
                                                              write_file(dir / "node", "#!/bin/sh\n");
                                                          },
                                                          "Permission denied"},
                                         SpawnFailureCase{"a_directory",
                                                          [](const auto& dir, auto&) {
                                                              std::filesystem::create_directory(dir / "node");
                                                          },
                                                          "Permission denied"},
                                         SpawnFailureCase{"missing_working_directory",
                                                          [](const auto& dir, auto& command) {
                                                              write_script(dir / "node", "exit 0\n");
                                                              command.set_dir(dir / "gone");
                                                          },
                                                          "No such file or directory"},
                                         SpawnFailureCase{"nul_in_argument",
                                                          [](const auto& dir, auto& command) {
                                                              write_script(dir / "node", "exit 0\n");
                                                              // The explicit length 3 keeps the embedded NUL,
                                                              // which would end a plain string literal.
                                                              command.add_arg(std::string("a\0b", 3));
                                                          },
                                                          "a command text holds a NUL byte"},
                                         SpawnFailureCase{"equals_sign_in_variable_name",
                                                          [](const auto& dir, auto& command) {
                                                              write_script(dir / "node", "exit 0\n");
                                                              command.set_env("A=B", "c");
                                                          },
                                                          "invalid environment variable name: A=B"}),
                         test_names::NameField{});

// How the flood test treats the receiver: left unread until the child is done, closed at once, or
// read as events arrive.
enum class Receiver { held_unread, closed, read };

struct FloodCase {
    const char* name;
    toolkit::Backlog backlog;
    Receiver receiver;
};

// A child that writes far more than a pipe holds: 4 MiB on standard output, then 1 MiB on standard error.
// Unless the receiver reads everything, the child runs to its end while nobody takes its events (the server
// during the readiness wait), and what is kept for the receiver is bounded.
class Flood : public testing::TestWithParam<FloodCase> {};

TEST_P(Flood, KeepsWhatTheBacklogPromises) {
    ScratchDir dir;
    write_script(dir.path() / "node",
                 "head -c 4194304 /dev/zero; head -c 1048576 /dev/zero >&2; touch \"$1\"\n");
    auto facility = facility_in(dir.path());
    auto command = facility.new_sidecar_command("node");
    command.value().add_arg((dir.path() / "flooded").string()).set_backlog(GetParam().backlog);
    auto spawned = toolkit::spawn_command(std::move(command).value());
    ASSERT_TRUE(spawned.ok());
    auto& events = spawned.value().events;
    Collected collected;
    switch (GetParam().receiver) {
    case Receiver::held_unread:
        EXPECT_TRUE(wait_for_file(dir.path() / "flooded"));
        collected = collect(events);
        // With the latest policy, the bytes left over total exactly the limit, counting both
        // streams together.
        EXPECT_EQ(collected.output.size() + collected.errors.size(), toolkit::output_backlog_limit);
        break;
    case Receiver::closed:
        // After close, nothing is expected from the receiver, yet the child must still reach its
        // touch, so its writes are not left blocked.
        events.close();
        EXPECT_TRUE(wait_for_file(dir.path() / "flooded"));
        EXPECT_TRUE(collect(events).output.empty());
        // Returns early, so the closed case skips the checks on how the child ended.
        return;
    case Receiver::read:
        collected = collect(events);
        EXPECT_EQ(collected.output.size(), 4194304u);
        EXPECT_EQ(collected.errors.size(), 1048576u);
        break;
    }
    ASSERT_TRUE(collected.end);
    EXPECT_EQ(collected.end->code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Flood,
    testing::Values(FloodCase{"latest_held_unread", toolkit::Backlog::latest, Receiver::held_unread},
                    FloodCase{"latest_closed", toolkit::Backlog::latest, Receiver::closed},
                    FloodCase{"all_closed", toolkit::Backlog::all, Receiver::closed},
                    FloodCase{"all_read", toolkit::Backlog::all, Receiver::read}),
    test_names::NameField{});

// Builders for events fed straight into a channel. `end` always leaves the signal empty.
toolkit::ProcessEvent out(std::string bytes) {
    return toolkit::OutputChunk{toolkit::OutputStream::standard_output, std::move(bytes)};
}
toolkit::ProcessEvent err(std::string bytes) {
    return toolkit::OutputChunk{toolkit::OutputStream::standard_error, std::move(bytes)};
}
toolkit::ProcessEvent failure(std::string message) {
    return toolkit::ProcessError{std::move(message)};
}
toolkit::ProcessEvent end(int code) {
    return toolkit::Terminated{code, std::nullopt};
}

// "out:<bytes>", "err:<bytes>", "error:<message>" or "end:<code>".
std::string describe(const toolkit::ProcessEvent& event) {
    if (const auto* chunk = std::get_if<toolkit::OutputChunk>(&event)) {
        return (chunk->stream == toolkit::OutputStream::standard_output ? "out:" : "err:") + chunk->bytes;
    }
    if (const auto* error = std::get_if<toolkit::ProcessError>(&event)) {
        return "error:" + error->message;
    }
    // A termination with no exit code is shown as -1.
    return "end:" + std::to_string(std::get<toolkit::Terminated>(event).code.value_or(-1));
}

using toolkit::detail::EventChannel;

// `kept` lists what a receiver gets after all sends, in describe's text form.
struct LatestCase {
    const char* name;
    std::size_t limit;
    std::vector<toolkit::ProcessEvent> sent;
    std::vector<std::string> kept;
};

class LatestBacklog : public testing::TestWithParam<LatestCase> {};

// With a limit of 8, sending 012345 and then 6789 keeps 2345 and 6789: the oldest chunk is cut to
// its tail so the total stays at 8. Errors and the end are always kept and do not count toward the
// limit, while the two output streams share one budget.
TEST_P(LatestBacklog, KeepsTheNewestOutputAndEveryOtherEvent) {
    EventChannel channel(1, toolkit::Backlog::latest, GetParam().limit);
    for (const auto& event : GetParam().sent) {
        channel.send(event);
        // The bound must hold after every single send, not only once all are queued.
        EXPECT_LE(channel.queued_output_bytes(), GetParam().limit);
    }
    channel.sender_done();
    std::vector<std::string> kept;
    while (auto event = channel.receive()) {
        kept.push_back(describe(*event));
    }
    EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatestBacklog,
    testing::Values(
        LatestCase{"under_the_limit", 8, {out("abc"), err("de"), end(0)}, {"out:abc", "err:de", "end:0"}},
        LatestCase{"at_the_limit", 8, {out("0123"), out("4567")}, {"out:0123", "out:4567"}},
        LatestCase{"oldest_chunks_dropped",
                   8,
                   {out("0123"), out("4567"), out("89ab"), out("cdef"), end(3)},
                   {"out:89ab", "out:cdef", "end:3"}},
        LatestCase{"oldest_chunk_cut_to_its_tail", 8, {out("012345"), out("6789")}, {"out:2345", "out:6789"}},
        LatestCase{"one_chunk_over_the_limit", 8, {out("0123456789abcdef")}, {"out:89abcdef"}},
        LatestCase{"both_streams_share_the_limit",
                   8,
                   {out("0123"), err("4567"), out("89ab")},
                   {"err:4567", "out:89ab"}},
        LatestCase{"errors_and_the_end_never_dropped",
                   4,
                   {failure("first"), out("0123"), failure("read"), out("4567"), out("89ab"), end(0)},
                   {"error:first", "error:read", "out:89ab", "end:0"}}),
    test_names::NameField{});

TEST(LatestBacklog, AnUnreadFloodStaysAtTheLimitAndKeepsItsLatestBytes) {
    // No limit is passed, and the assertions expect the channel's default to be
    // output_backlog_limit.
    auto channel = std::make_shared<EventChannel>(1, toolkit::Backlog::latest);
    std::string sent;
    for (int i = 0; i < 300; ++i) {
        // Sizes that do not divide the limit, so that the oldest kept chunk is cut.
        std::string chunk(65536 - static_cast<std::size_t>(i % 7) * 1000, static_cast<char>('a' + i % 26));
        sent += chunk;
        channel->send(out(std::move(chunk)));
        ASSERT_LE(channel->queued_output_bytes(), toolkit::output_backlog_limit);
    }
    channel->send(end(0));
    channel->sender_done();
    // The receiver is made only after sender_done, so every event is already queued when collect
    // runs.
    toolkit::EventReceiver receiver(channel);
    auto collected = collect(receiver);
    // The kept output must be exactly the tail of everything sent, so a chunk that was cut must
    // keep its end, not its start.
    EXPECT_TRUE(collected.output == sent.substr(sent.size() - toolkit::output_backlog_limit))
        << "kept " << collected.output.size() << " bytes that are not the latest";
    ASSERT_TRUE(collected.end);
    EXPECT_EQ(collected.end->code, 0);
}

// A sender on its own thread: `chunks` chunks of `chunk_size` distinct bytes, then the end.
class Sender {
  public:
    // The bytes are built before the thread starts, so bytes() does not change afterwards. Each
    // letter is shifted by its chunk index: with chunk_size 4, chunk 0 is abcd and chunk 1 begins
    // with f, so a lost or swapped chunk changes the sequence.
    Sender(std::shared_ptr<EventChannel> channel, std::size_t chunks, std::size_t chunk_size)
        : m_channel(std::move(channel)) {
        for (std::size_t i = 0; i < chunks * chunk_size; ++i) {
            m_bytes.push_back(static_cast<char>('a' + (i / chunk_size + i) % 26));
        }
        // The thread captures `this`. Because m_thread is the last member, it is destroyed first,
        // and the jthread joins before the other members are gone.
        m_thread = std::jthread([this, chunk_size] {
            for (std::size_t at = 0; at < m_bytes.size(); at += chunk_size) {
                m_channel->send(out(m_bytes.substr(at, chunk_size)));
                std::size_t queued = m_channel->queued_output_bytes();
                // Only this thread writes m_most_queued, so this load and store still leave the
                // largest size seen after any send.
                m_most_queued.store(std::max(m_most_queued.load(), queued));
            }
            m_channel->send(end(0));
            m_channel->sender_done();
            // Set only after sender_done, so done() implies the channel has been told no more is
            // coming.
            m_done = true;
        });
    }

    const std::string& bytes() const { return m_bytes; }
    bool done() const { return m_done; }
    std::size_t most_queued() const { return m_most_queued; }

  private:
    std::shared_ptr<EventChannel> m_channel;
    std::string m_bytes;
    std::atomic<bool> m_done{false};
    std::atomic<std::size_t> m_most_queued{0};
    std::jthread m_thread;
};

TEST(AllBacklog, LosesNothingAndHoldsTheSenderAtTheLimit) {
    constexpr std::size_t limit = 8192;
    constexpr std::size_t chunk_size = 1024;
    auto channel = std::make_shared<EventChannel>(1, toolkit::Backlog::all, limit);
    Sender sender(channel, 64, chunk_size);
    // Nothing is taken until the queue is full: a sender that does not wait runs on to its end.
    ASSERT_TRUE(wait_until([&] { return sender.done() || channel->queued_output_bytes() >= limit; }));
    // Had the sender run to its end before anything was read, the all policy would not be holding
    // it at the limit.
    EXPECT_FALSE(sender.done()) << "the sender went past the limit";
    toolkit::EventReceiver receiver(channel);
    auto collected = collect(receiver);
    EXPECT_TRUE(collected.output == sender.bytes()) << "lost or reordered output";
    EXPECT_TRUE(collected.end);
    // The sender may see up to one chunk beyond the limit just after a send that was let through.
    EXPECT_LE(sender.most_queued(), limit + chunk_size);
}

struct ReleaseCase {
    const char* name;
    std::function<void(EventChannel&)> release;
};

class AllBacklogRelease : public testing::TestWithParam<ReleaseCase> {};

// With a limit of 4 and chunks of 4, the sender fills the queue with its first chunk. Each release
// must then let it run on to its end without anyone reading.
TEST_P(AllBacklogRelease, LetsASenderThatWaitsForRoomGo) {
    auto channel = std::make_shared<EventChannel>(1, toolkit::Backlog::all, 4);
    Sender sender(channel, 16, 4);
    ASSERT_TRUE(wait_until([&] { return channel->queued_output_bytes() >= 4; }));
    GetParam().release(*channel);
    EXPECT_TRUE(wait_until([&] { return sender.done(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, AllBacklogRelease,
                         testing::Values(ReleaseCase{"receiver_closed", &EventChannel::close_receiver},
                                         ReleaseCase{"senders_stopped", &EventChannel::stop_senders}),
                         test_names::NameField{});

// The facility joins its threads when it goes: a reader that waits for room must not hold that up.
TEST(Facility, StopsAReaderThatWaitsForItsReceiverWhenItGoes) {
    ScratchDir dir;
    // After the marker file, the script keeps writing forever through cat. Output is therefore
    // still arriving with the all policy when the facility is destroyed at the end of the block.
    write_script(dir.path() / "node", "head -c 1048576 /dev/zero; touch \"$1\"; exec cat /dev/zero\n");
    std::optional<toolkit::SidecarChild> child;
    std::optional<toolkit::EventReceiver> events;
    {
        auto facility = facility_in(dir.path());
        auto command = facility.new_sidecar_command("node");
        command.value().add_arg((dir.path() / "filled").string()).set_backlog(toolkit::Backlog::all);
        auto spawned = toolkit::spawn_command(std::move(command).value());
        ASSERT_TRUE(spawned.ok());
        child.emplace(std::move(spawned.value().child));
        events.emplace(std::move(spawned.value().events));
        ASSERT_TRUE(wait_for_file(dir.path() / "filled"));
    }
    // Every sender is done, so what was queued ends.
    (void)collect(*events);
    // The child keeps running after its facility is gone, so the test kills it and reaps it
    // itself.
    ASSERT_TRUE(child->kill().ok());
    EXPECT_EQ(::waitpid(child->pid(), nullptr, 0), child->pid());
}

struct StandingCase {
    const char* name;
    std::function<void(toolkit::Command&)> set;
    bool own_session;
    bool output_discarded;
};

class ChildStanding : public testing::TestWithParam<StandingCase> {};

// The stand-in reports its pid, its session id and what its fds 1 and 2 are, then writes to both.
TEST_P(ChildStanding, FollowsTheCommandsOptions) {
    ScratchDir record;
    auto report = record.path() / "report";
    // The report is written before any output. Field 6 of /proc/<pid>/stat is the session id, and
    // the fd links show whether standard output and standard error are pipes or /dev/null.
    auto collected = run_stand_in("echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/1) "
                                  "$(readlink /proc/$$/fd/2) > \"$1\"\n"
                                  "echo out; echo err >&2\n",
                                  [&](toolkit::Command& command) {
                                      command.add_arg(report.string());
                                      GetParam().set(command);
                                  });
    std::istringstream fields(read_file(report));
    std::string pid, session, fd1, fd2;
    fields >> pid >> session >> fd1 >> fd2;
    ASSERT_FALSE(fd2.empty()) << read_file(report);
    // A process leads its own session exactly when its pid equals its session id.
    EXPECT_EQ(pid == session, GetParam().own_session) << "pid " << pid << ", session " << session;
    if (GetParam().output_discarded) {
        EXPECT_EQ(fd1, "/dev/null");
        EXPECT_EQ(fd2, "/dev/null");
        EXPECT_EQ(collected.output, "");
        EXPECT_EQ(collected.errors, "");
    } else {
        // rfind at position 0 checks that the link text begins with pipe:.
        EXPECT_EQ(fd1.rfind("pipe:", 0), 0u) << fd1;
        EXPECT_EQ(fd2.rfind("pipe:", 0), 0u) << fd2;
        EXPECT_EQ(collected.output, "out\n");
        EXPECT_EQ(collected.errors, "err\n");
    }
    EXPECT_TRUE(collected.failures.empty());
    ASSERT_TRUE(collected.end);
    EXPECT_EQ(collected.end->code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildStanding,
    testing::Values(
        StandingCase{"defaults", [](toolkit::Command&) {}, false, false},
        StandingCase{"new_session", [](toolkit::Command& c) { c.set_new_session(); }, true, false},
        StandingCase{"output_discarded", [](toolkit::Command& c) { c.discard_output(); }, false, true},
        StandingCase{"both", [](toolkit::Command& c) { c.set_new_session().discard_output(); }, true, true}),
    test_names::NameField{});

TEST(Spawn, KillEndsTheChild) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exec sleep 60\n");
    auto facility = facility_in(dir.path());
    auto spawned = spawn_node(facility);
    ASSERT_TRUE(spawned.ok());
    ASSERT_TRUE(spawned.value().child.kill().ok());
    auto collected = collect(spawned.value().events);
    ASSERT_TRUE(collected.end);
    EXPECT_EQ(collected.end->signal, SIGKILL);
    // Killing a child that has been reaped is harmless: the handle names that process only.
    EXPECT_FALSE(spawned.value().child.kill().ok());
}

TEST(Facility, LeavesItsChildrenRunningWhenItGoes) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exec sleep 60\n");
    std::optional<toolkit::SidecarChild> child;
    {
        auto facility = facility_in(dir.path());
        auto spawned = spawn_node(facility);
        ASSERT_TRUE(spawned.ok());
        child.emplace(std::move(spawned.value().child));
    }
    pid_t pid = child->pid();
    // WNOHANG makes waitpid return 0 while the child lives, which shows that destroying the
    // facility did not end it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the child should still be running";
    ASSERT_TRUE(child->kill().ok());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// Only the child handed to track_page_child is expected to be killed. The other child is probed
// with signal 0, which checks that it exists without affecting it.
TEST(Facility, EndsOnlyTheChildrenAPageStarted) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exec sleep 60\n");
    auto facility = facility_in(dir.path());
    auto page_started = spawn_node(facility);
    auto server = spawn_node(facility);
    ASSERT_TRUE(page_started.ok() && server.ok());
    facility.track_page_child(std::move(page_started.value().child));

    facility.end_page_children();

    auto page_events = collect(page_started.value().events);
    ASSERT_TRUE(page_events.end);
    EXPECT_EQ(page_events.end->signal, SIGKILL);
    EXPECT_EQ(::kill(server.value().child.pid(), 0), 0);
    ASSERT_TRUE(server.value().child.kill().ok());
    EXPECT_EQ(collect(server.value().events).end->signal, SIGKILL);
}

// What spawn_collecting hands its callback, waited for on the test's thread.
class CollectedOutput {
  public:
    // The callback may run on another thread, so every access to m_outputs takes m_mutex.
    toolkit::OutputDone done() {
        return [this](toolkit::Result<toolkit::ProcessOutput> output) {
            std::lock_guard lock(m_mutex);
            m_outputs.push_back(std::move(output));
        };
    }
    // The one output, once the callback has run; the bound only keeps a broken run from hanging.
    std::optional<toolkit::Result<toolkit::ProcessOutput>> wait() {
        if (!wait_until([&] { return count() > 0; })) {
            return std::nullopt;
        }
        std::lock_guard lock(m_mutex);
        // wait_until has seen at least one entry and entries are never removed, so front() exists.
        return m_outputs.front();
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_outputs.size();
    }
    std::vector<toolkit::Result<toolkit::ProcessOutput>> outputs() {
        std::lock_guard lock(m_mutex);
        return m_outputs;
    }

  private:
    std::mutex m_mutex;
    std::vector<toolkit::Result<toolkit::ProcessOutput>> m_outputs;
};

TEST(SpawnCollecting, HandsOverEverythingTheChildWroteOnceItEnded) {
    ScratchDir dir;
    // Well past the backlog's limit: a collector reads every byte.
    write_script(dir.path() / "node", "head -c 5000000 /dev/zero | tr '\\0' o; echo err >&2; exit 4\n");
    auto facility = facility_in(dir.path());
    CollectedOutput collected;
    auto child =
        facility.spawn_collecting(std::move(facility.new_sidecar_command("node")).value(), collected.done());
    ASSERT_TRUE(child.ok()) << child.error().message;
    child.value().close_stdin();
    auto output = collected.wait();
    ASSERT_TRUE(output && output->ok());
    EXPECT_EQ(output->value().standard_output, std::string(5000000, 'o'));
    EXPECT_EQ(output->value().standard_error, "err\n");
    EXPECT_EQ(output->value().end.code, 4);
    // One child must produce exactly one callback.
    EXPECT_EQ(collected.count(), 1u);
}

TEST(SpawnCollecting, AFailedSpawnIsReturnedAndNeverCalledBack) {
    ScratchDir dir;
    auto facility = facility_in(dir.path());
    CollectedOutput collected;
    auto child =
        facility.spawn_collecting(std::move(facility.new_sidecar_command("node")).value(), collected.done());
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, "No such file or directory");
    // The failed spawn is returned as an error, and no callback is expected.
    EXPECT_EQ(collected.count(), 0u);
}

TEST(SpawnCollecting, AFacilityThatGoesFirstCallsBackWithAnError) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exec sleep 60\n");
    CollectedOutput collected;
    std::optional<toolkit::SidecarChild> child;
    {
        auto facility = facility_in(dir.path());
        auto spawned = facility.spawn_collecting(std::move(facility.new_sidecar_command("node")).value(),
                                                 collected.done());
        ASSERT_TRUE(spawned.ok());
        child.emplace(std::move(spawned).value());
    }
    auto output = collected.wait();
    ASSERT_TRUE(output);
    ASSERT_FALSE(output->ok());
    // Only the phrase must appear, so the message may carry more text around it.
    EXPECT_NE(output->error().message.find("facility stopped first"), std::string::npos);
    ASSERT_TRUE(child->kill().ok());
    EXPECT_EQ(::waitpid(child->pid(), nullptr, 0), child->pid());
}

// The descriptors this process has open. The listing's own descriptor is counted each time alike.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A burst of page commands as the shell plug-in runs them: `execute` collects the output and `spawn` closes
// the events, and both track the child. Once the children have ended, the host is back to its resting
// descriptors with no later spawn to sweep up after them.
TEST(Facility, ClosesThePageChildrensDescriptorsOnceTheyEnd) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exit 0\n");
    auto facility = facility_in(dir.path());
    // Counted after the facility is built, so the facility's own descriptors are part of the
    // resting count.
    const std::size_t resting = open_descriptors();
    constexpr std::size_t executed = 50;
    constexpr std::size_t spawned = 10;
    CollectedOutput collected;
    for (std::size_t i = 0; i < executed; ++i) {
        auto child = facility.spawn_collecting(std::move(facility.new_sidecar_command("node")).value(),
                                               collected.done());
        ASSERT_TRUE(child.ok()) << child.error().message;
        child.value().close_stdin();
        facility.track_page_child(std::move(child).value());
    }
    for (std::size_t i = 0; i < spawned; ++i) {
        auto page = spawn_node(facility);
        ASSERT_TRUE(page.ok()) << page.error().message;
        page.value().events.close();
        facility.track_page_child(std::move(page.value().child));
    }
    // Only the collecting children call back, so the count waited for is `executed`, not
    // `executed` plus `spawned`.
    ASSERT_TRUE(wait_until([&] { return collected.count() == executed; }));
    for (const auto& output : collected.outputs()) {
        ASSERT_TRUE(output.ok()) << output.error().message;
        EXPECT_EQ(output.value().end.code, 0);
    }
    std::size_t open = 0;
    // Descriptors may still be closing after the outputs arrive, so the count is polled until it
    // is back at rest. `open` keeps the last count for the failure message.
    EXPECT_TRUE(wait_until([&] { return (open = open_descriptors()) == resting; }))
        << open << " descriptors open, " << resting << " at rest";
}

// The plug-in tracks a child only after the spawn has returned, so the child may have ended and been let go
// by its waiter already: keeping it then would keep it for good.
TEST(Facility, KeepsNoPageChildThatEndedBeforeItWasTracked) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exit 0\n");
    auto facility = facility_in(dir.path());
    const std::size_t resting = open_descriptors();
    auto spawned = spawn_node(facility);
    ASSERT_TRUE(spawned.ok()) << spawned.error().message;
    // The events end once every reader and the waiter are done with the child.
    ASSERT_TRUE(collect(spawned.value().events).end);
    // By now the child has ended and its events are finished. Tracking it must hold nothing, so
    // the count is checked at once, with no waiting.
    facility.track_page_child(std::move(spawned.value().child));
    EXPECT_EQ(open_descriptors(), resting);
}

TEST(Spawn, TheChildTellsWhetherItHasEnded) {
    ScratchDir dir;
    // `read line` blocks until stdin yields a line or closes, so the child stays alive until
    // close_stdin is called.
    write_script(dir.path() / "node", "read line\n");
    auto facility = facility_in(dir.path());
    auto spawned = spawn_node(facility);
    ASSERT_TRUE(spawned.ok());
    EXPECT_FALSE(spawned.value().child.has_ended());
    spawned.value().child.close_stdin();
    EXPECT_TRUE(wait_until([&] { return spawned.value().child.has_ended(); }));
}

} // namespace
