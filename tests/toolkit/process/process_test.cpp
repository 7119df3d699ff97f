#include "support/test_names.hpp"
#include "toolkit/process/command.hpp"
#include "toolkit/process/facility.hpp"
#include "toolkit/process/lossy_text.hpp"
#include "toolkit/process/shell_plugin.hpp"
#include "toolkit/process_support.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using namespace process_support;

struct Collected {
    std::string output;
    std::string errors;
    std::vector<std::string> failures;
    std::optional<toolkit::Terminated> end;
};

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
    spawned.value().child.close_stdin();
    return collect(spawned.value().events);
}

struct FileNameCase {
    const char* name;
    toolkit::Platform platform;
    const char* expected;
};

class SidecarFileName : public testing::TestWithParam<FileNameCase> {};

TEST_P(SidecarFileName, AppendsExeOnWindowsOnly) {
    EXPECT_EQ(toolkit::sidecar_file_name(GetParam().name, GetParam().platform), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SidecarFileName,
                         testing::Values(FileNameCase{"node", toolkit::Platform::posix, "node"},
                                         FileNameCase{"node", toolkit::Platform::windows, "node.exe"},
                                         FileNameCase{"node.exe", toolkit::Platform::windows, "node.exe.exe"},
                                         FileNameCase{"node.exe", toolkit::Platform::posix, "node.exe"}),
                         [](const testing::TestParamInfo<FileNameCase>& info) {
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

TEST_P(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
    EXPECT_EQ(toolkit::lossy_utf8(GetParam().bytes), GetParam().expected);
}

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

TEST(NewSidecarCommand, IsTheProgramBesideTheExecutable) {
    auto facility = facility_in("/opt/arvelle");
    auto command = facility.new_sidecar_command("node");
    ASSERT_TRUE(command.ok());
    EXPECT_EQ(command.value().program(), "/opt/arvelle/node");
    EXPECT_TRUE(command.value().args().empty());
}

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
    ScratchDir dir("work dir \xFF");
    auto collected =
        run_stand_in("pwd -P\n", [&](toolkit::Command& command) { command.set_dir(dir.path()); });
    EXPECT_EQ(collected.output, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Spawn, ClosesEveryOtherDescriptorInTheChild) {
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

    auto signalled = run_stand_in("kill -TERM $$\n");
    ASSERT_TRUE(signalled.end);
    EXPECT_EQ(signalled.end->code, std::nullopt);
    EXPECT_EQ(signalled.end->signal, SIGTERM);
}

TEST(Spawn, GivesTheChildItsStandardInput) {
    auto collected = run_stand_in("cat; echo done\n");
    EXPECT_EQ(collected.output, "done\n");
}

struct SpawnFailureCase {
    const char* name;
    std::function<void(const std::filesystem::path& dir, toolkit::Command& command)> prepare;
    const char* message;
};

class SpawnFailure : public testing::TestWithParam<SpawnFailureCase> {};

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

// A child that writes far more than a pipe holds must run to its end while nobody reads its events, whether
// the receiver is held (the server during the readiness wait) or already closed.
class Flood : public testing::TestWithParam<bool> {};

TEST_P(Flood, NeverHoldsTheChildUp) {
    const bool receiver_closed = GetParam();
    ScratchDir dir;
    write_script(dir.path() / "node",
                 "head -c 4194304 /dev/zero; head -c 1048576 /dev/zero >&2; touch \"$1\"\n");
    auto facility = facility_in(dir.path());
    auto command = facility.new_sidecar_command("node");
    command.value().add_arg((dir.path() / "flooded").string());
    auto spawned = toolkit::spawn_command(std::move(command).value());
    ASSERT_TRUE(spawned.ok());
    if (receiver_closed) {
        spawned.value().events.close();
    }
    EXPECT_TRUE(wait_for_file(dir.path() / "flooded"));
    auto collected = collect(spawned.value().events);
    if (receiver_closed) {
        EXPECT_TRUE(collected.output.empty());
        EXPECT_FALSE(collected.end);
    } else {
        EXPECT_EQ(collected.output.size(), 4194304u);
        EXPECT_EQ(collected.errors.size(), 1048576u);
        ASSERT_TRUE(collected.end);
        EXPECT_EQ(collected.end->code, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Flood, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "receiver_closed" : "receiver_held"; });

TEST(Spawn, KillEndsTheChild) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exec sleep 60\n");
    auto facility = facility_in(dir.path());
    auto spawned = toolkit::spawn_command(std::move(facility.new_sidecar_command("node")).value());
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
        auto spawned = toolkit::spawn_command(std::move(facility.new_sidecar_command("node")).value());
        ASSERT_TRUE(spawned.ok());
        child.emplace(std::move(spawned.value().child));
    }
    pid_t pid = child->pid();
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the child should still be running";
    ASSERT_TRUE(child->kill().ok());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(Facility, EndsOnlyTheChildrenAPageStarted) {
    ScratchDir dir;
    write_script(dir.path() / "node", "exec sleep 60\n");
    auto facility = facility_in(dir.path());
    auto page_started = toolkit::spawn_command(std::move(facility.new_sidecar_command("node")).value());
    auto server = toolkit::spawn_command(std::move(facility.new_sidecar_command("node")).value());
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

} // namespace
