/*
 * Tests how the host launches its bundled server, and the helpers for that: path text,
 * socket-address parsing and the startup log. The Launch fixture lays out a bundle with an
 * executable "node" script and desktop-server/server.js, plus a data home beside it. It calls
 * launch_desktop_server with a PathResolver, a ProcessFacility and a ServerProbe whose lambdas
 * read the fixture's flags and counters. Each case changes flags or files before launch() and then
 * inspects m_kept, the counters, the log and the record the script left. The script builds its
 * record in a temporary directory and renames it, so the probe sees either no record or a complete
 * one.
 */
#include "host/path_text.hpp"
#include "host/server_probe.hpp"
#include "host/start_desktop_server.hpp"
#include "host/startup_log.hpp"
#include "support/test_names.hpp"
#include "toolkit/process_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using namespace process_support;

// The text lossy_path_text puts in for each byte that is not UTF-8. For example, the two bytes
// \xFF\xFE at 773 become two copies of it.
const std::string fffd = "\xEF\xBF\xBD";

// `name` is what test_names::NameField uses to name each instance. `expected` is the whole output,
// not only the part removed.
struct VerbatimCase {
    const char* name;
    const char* text;
    const char* expected;
};

class StripVerbatimPrefix : public testing::TestWithParam<VerbatimCase> {};

TEST_P(StripVerbatimPrefix, RemovesExactlyOneLeadingPrefix) {
    EXPECT_EQ(arvelle::strip_verbatim_prefix(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripVerbatimPrefix,
                         testing::Values(VerbatimCase{"drive_path", R"(\\?\C:\app\desktop-server\server.js)",
                                                      R"(C:\app\desktop-server\server.js)"},
                                         VerbatimCase{"unc_keeps_its_letters",
                                                      R"(\\?\UNC\host\share\server.js)",
                                                      R"(UNC\host\share\server.js)"},
                                         VerbatimCase{"only_one_removed", R"(\\?\\\?\C:\x)", R"(\\?\C:\x)"},
                                         VerbatimCase{"prefix_alone", R"(\\?\)", ""},
                                         VerbatimCase{"too_short", R"(\\?)", R"(\\?)"},
                                         VerbatimCase{"empty", "", ""},
                                         VerbatimCase{"posix_path", "/opt/arvelle/desktop-server/server.js",
                                                      "/opt/arvelle/desktop-server/server.js"},
                                         VerbatimCase{"device_prefix_kept", R"(\\.\C:\x)", R"(\\.\C:\x)"},
                                         VerbatimCase{"forward_slashes_kept", "//?/C:/x", "//?/C:/x"},
                                         VerbatimCase{"not_leading", R"(C:\\?\x)", R"(C:\\?\x)"}),
                         test_names::NameField{});

TEST(LossyPathText, ReplacesBytesThatAreNotUtf8) {
    // The literal is split after \xFE because a hex escape would also take in the following 'd',
    // which is a hex digit, and give a different byte.
    EXPECT_EQ(arvelle::lossy_path_text("/tmp/b\xFF\xFE"
                                       "d/\xC3\xA9"),
              "/tmp/b" + fffd + fffd + "d/\xC3\xA9");
}

struct AddressCase {
    const char* name;
    const char* text;
    bool valid;
};

class SocketAddress : public testing::TestWithParam<AddressCase> {};

// Only whether the text parses is checked here. The parsed fields are checked below for the
// server's own address.
TEST_P(SocketAddress, ParsesIpv4AndPort) {
    auto address = arvelle::parse_socket_address(GetParam().text);
    EXPECT_EQ(address.ok(), GetParam().valid);
}

// Accepted inputs are a dotted IPv4 address and a decimal port from 0 to 65535. Rejected are a
// port over 16 bits, an empty or missing port, a host name, a letter in the port and a sign.
INSTANTIATE_TEST_SUITE_P(Cases, SocketAddress,
                         testing::Values(AddressCase{"loopback", "127.0.0.1:3000", true},
                                         AddressCase{"any_address_port_zero", "0.0.0.0:0", true},
                                         AddressCase{"port_too_large", "127.0.0.1:65536", false},
                                         AddressCase{"empty_port", "127.0.0.1:", false},
                                         AddressCase{"no_port", "127.0.0.1", false},
                                         AddressCase{"host_name", "localhost:3000", false},
                                         AddressCase{"port_with_letter", "127.0.0.1:30x", false},
                                         AddressCase{"negative_port", "127.0.0.1:-1", false}),
                         test_names::NameField{});

TEST(SocketAddress, HoldsTheProbeAddress) {
    auto address = arvelle::parse_socket_address(arvelle::server_address).value();
    EXPECT_EQ(address.sin_family, AF_INET);
    // sockaddr_in keeps the port and the address in network byte order, hence ntohs and ntohl
    // before comparing.
    EXPECT_EQ(ntohs(address.sin_port), 3000);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
}

// Lines are appended, so the earlier content stays. An empty message still adds its own "\n",
// which gives the blank line in the expected text.
TEST(StartupLog, AppendsOneLineFeedEndedLinePerMessage) {
    ScratchDir dir;
    auto log = dir.path() / "server-startup.log";
    write_file(log, "from an earlier start\n");
    arvelle::write_log_line(log, "server_dir=/a b");
    arvelle::write_log_line(log, "");
    arvelle::log_not_listening(log);
    EXPECT_EQ(read_file(log), "from an earlier start\nserver_dir=/a b\n\n"
                              "server did not listen on 127.0.0.1:3000 within 30 seconds\n");
}

// Each writer adds its prefix to the line it logs and returns the very error it was given,
// unchanged.
TEST(StartupLog, FailureLinesCarryTheErrorAndHandItBack) {
    ScratchDir dir;
    auto log = dir.path() / "server-startup.log";
    EXPECT_EQ(
        arvelle::log_lookup_failure(log, toolkit::Error{"current executable path has no parent"}).message,
        "current executable path has no parent");
    EXPECT_EQ(arvelle::log_spawn_failure(log, toolkit::Error{"No such file or directory"}).message,
              "No such file or directory");
    EXPECT_EQ(read_file(log), "sidecar lookup failed: current executable path has no parent\n"
                              "sidecar spawn failed: No such file or directory\n");
}

// A directory at the log path and a missing parent directory both make the write fail. Nothing is
// raised, the missing parent is not created, and log_spawn_failure still hands back its error.
TEST(StartupLog, AWriteThatFailsIsIgnored) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "server-startup.log");
    arvelle::write_log_line(dir.path() / "server-startup.log", "lost");
    arvelle::write_log_line(dir.path() / "missing" / "server-startup.log", "lost");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_EQ(arvelle::log_spawn_failure(dir.path() / "missing" / "x.log", toolkit::Error{"kept"}).message,
              "kept");
}

// The stand-in records what it was given and how it stands (pid, session, fds 1 and 2) beside the bundle,
// then ends.
constexpr const char* recording_node = R"(rec="$PWD/../../record"
mkdir "$rec.tmp"
printf '%s\0' "$@" > "$rec.tmp/argv"
env -0 > "$rec.tmp/env"
pwd -P > "$rec.tmp/cwd"
echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) > "$rec.tmp/standing"
mv "$rec.tmp" "$rec"
)";

// A bundle beside a data home, with a stand-in "node" and "server.js" in place, and seams for the rest.
class Launch : public testing::Test {
  public:
    // root_name lets a subclass give the scratch root a name that is not valid UTF-8. The script
    // goes to bundle/node, next to bundle/arvelle, which both executable lambdas report as the
    // program's path.
    explicit Launch(const std::string& root_name = "root") : m_root(root_name) {
        write_script(bundle() / "node", recording_node);
        write_file(server_file(), "// the server\n");
    }

    std::filesystem::path bundle() const { return m_root.path() / "bundle"; }
    std::filesystem::path server_dir() const { return bundle() / "desktop-server"; }
    std::filesystem::path server_file() const { return server_dir() / "server.js"; }
    std::filesystem::path data_home() const { return m_root.path() / "data"; }
    std::filesystem::path app_data_dir() const { return data_home() / "com.arvelle.desktop"; }
    std::filesystem::path log_path() const { return app_data_dir() / "server-startup.log"; }
    std::filesystem::path record() const { return m_root.path() / "record"; }

    // The two lines a launch appends once the paths are known and the data directory exists, with
    // paths in their lossy form.
    std::string path_lines() const {
        return "server_dir=" + arvelle::lossy_path_text(server_dir()) +
               "\nserver_file=" + arvelle::lossy_path_text(server_file()) + "\n";
    }

    // The fake probe connects at try `m_listens_at` (0: never) once the stand-in has recorded what it got.
    toolkit::Result<void> launch() {
        // Apart from XDG_DATA_HOME, every variable reads as unset. The identifier given here names
        // the directory under the data home, so app_data_dir() matches where the launch puts its
        // data and log.
        toolkit::PathResolver paths(
            "com.arvelle.desktop",
            [this](const char* name) -> std::optional<std::string> {
                if (m_data_home_known && std::string_view(name) == "XDG_DATA_HOME") {
                    return data_home().string();
                }
                return std::nullopt;
            },
            [this]() -> toolkit::Result<std::filesystem::path> {
                if (!m_exe_known) {
                    return toolkit::Error{"No such file or directory"};
                }
                return bundle() / "arvelle";
            });
        // The facility has an executable lookup of its own, separate from the resolver's.
        // m_facility_exe_known can therefore fail the sidecar lookup after every path was
        // resolved.
        auto facility = toolkit::ProcessFacility::create([this]() -> toolkit::Result<std::filesystem::path> {
            if (!m_facility_exe_known) {
                return toolkit::Error{"No such file or directory"};
            }
            return bundle() / "arvelle";
        });
        // The spawned child is moved into m_kept, so a case can tell whether a spawn happened. The
        // child lives as long as the fixture.
        arvelle::LaunchServices services{
            .paths = paths,
            .processes = facility.value(),
            .keep_child = [this](toolkit::SidecarChild child) { m_kept.emplace(std::move(child)); },
        };
        arvelle::ServerProbe probe{
            .try_connect =
                [this] {
                    // Every try is counted. From try m_listens_at on, a try succeeds only once the
                    // record exists, so the script has finished when launch returns successfully.
                    ++m_tries;
                    return m_listens_at != 0 && m_tries >= m_listens_at && wait_for_file(record());
                },
            .pause = [this] { ++m_pauses; },
        };
        return arvelle::launch_desktop_server(services, probe);
    }

    ScratchDir m_root;
    bool m_exe_known = true;
    bool m_facility_exe_known = true;
    bool m_data_home_known = true;
    // The first try succeeds by default; 0 means no try ever succeeds.
    int m_listens_at = 1;
    int m_tries = 0;
    int m_pauses = 0;
    std::optional<toolkit::SidecarChild> m_kept;
};

TEST_F(Launch, StartsNodeWithTheScriptItsEnvironmentAndItsDirectory) {
    ASSERT_TRUE(launch().ok());
    EXPECT_TRUE(m_kept);
    // "$@" leaves out the script's own name, so the only argument node gets is the absolute path
    // of server.js.
    EXPECT_EQ(split_nul(read_file(record() / "argv")), std::vector<std::string>{server_file().string()});
    auto env = split_nul(read_file(record() / "env"));
    auto has = [&](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    EXPECT_TRUE(has("PORT=3000"));
    EXPECT_TRUE(has("HOSTNAME=127.0.0.1"));
    EXPECT_TRUE(has("ARVL_DATA_DIR=" + app_data_dir().string()));
    // pwd -P gives the resolved working directory followed by a newline.
    EXPECT_EQ(read_file(record() / "cwd"), server_dir().string() + "\n");
    EXPECT_EQ(read_file(log_path()), path_lines());
}

// Its own session, so that the host's terminal and job control do not reach it; its output on /dev/null, so
// that it goes on writing once the host has gone.
TEST_F(Launch, RunsTheServerInASessionOfItsOwnWithItsOutputDiscarded) {
    // The "standing" line holds the script's pid, field 6 of its /proc stat (the session id), then
    // the targets of fds 1 and 2. A session id equal to the pid means the script leads a session
    // of its own.
    ASSERT_TRUE(launch().ok());
    std::istringstream fields(read_file(record() / "standing"));
    std::string pid, session, fd1, fd2;
    fields >> pid >> session >> fd1 >> fd2;
    EXPECT_EQ(session, pid);
    EXPECT_EQ(fd1, "/dev/null");
    EXPECT_EQ(fd2, "/dev/null");
}

struct WaitCase {
    const char* name;
    int listens_at;
    int tries;
    int pauses;
};

class ReadinessWait : public Launch, public testing::WithParamInterface<WaitCase> {};

// m_kept holds even when the server never listens, because the child is handed to keep_child
// before the wait begins.
TEST_P(ReadinessWait, CountsTriesAndPauses) {
    m_listens_at = GetParam().listens_at;
    auto result = launch();
    EXPECT_EQ(m_tries, GetParam().tries);
    EXPECT_EQ(m_pauses, GetParam().pauses);
    EXPECT_TRUE(m_kept);
    if (GetParam().listens_at != 0) {
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(read_file(log_path()), path_lines());
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message,
                  "Bundled server failed to start. See server-startup.log in the app data directory.");
        EXPECT_EQ(read_file(log_path()),
                  path_lines() + "server did not listen on 127.0.0.1:3000 within 30 seconds\n");
    }
}

// Listening at try k gives k tries and k-1 pauses, one between each pair of tries. For example, 37
// gives 37 tries and 36 pauses. Never listening gives 300 tries and also 300 pauses, so a pause
// follows the last try too. After that the log gets the "within 30 seconds" line.
INSTANTIATE_TEST_SUITE_P(Cases, ReadinessWait,
                         testing::Values(WaitCase{"already_listening", 1, 1, 0},
                                         WaitCase{"listens_at_second_try", 2, 2, 1},
                                         WaitCase{"listens_after_k_tries", 37, 37, 36},
                                         WaitCase{"listens_at_last_try", 300, 300, 299},
                                         WaitCase{"never_listens", 0, 300, 300}),
                         test_names::NameField{});

// Each case's prepare breaks one step of the launch before launch() runs. The other fields give
// the error text, the log lines and whether a child was kept.
struct FailureCase {
    const char* name;
    std::function<void(Launch&)> prepare;
    const char* error;      // nullptr: success
    const char* third_line; // after the two path lines; nullptr: none
    bool logged;            // whether the two path lines are there
    bool spawned;
};

class LaunchCase : public Launch, public testing::WithParamInterface<FailureCase> {};

TEST_P(LaunchCase, LogsAndAnswersAsTheStepSays) {
    GetParam().prepare(*this);
    auto result = launch();
    if (GetParam().error) {
        ASSERT_FALSE(result.ok());
        std::string expected = GetParam().error;
        // The missing-script message ends with the script's lossy path, which depends on the
        // scratch root, so it is built here.
        if (expected == "Bundled server is missing: ") {
            expected += arvelle::lossy_path_text(server_file());
        }
        EXPECT_EQ(result.error().message, expected);
    } else {
        EXPECT_TRUE(result.ok()) << result.error().message;
    }
    // `spawned` is checked against m_kept for every case, whether the launch succeeded or failed.
    EXPECT_EQ(m_kept.has_value(), GetParam().spawned);
    if (!GetParam().logged) {
        EXPECT_FALSE(std::filesystem::is_regular_file(log_path()));
        return;
    }
    std::string third = GetParam().third_line ? std::string(GetParam().third_line) + "\n" : "";
    EXPECT_EQ(read_file(log_path()), path_lines() + third);
}

// The cases follow the launch's steps in order. Resolving the paths and creating the data
// directory fail with nothing logged. After that the two path lines are written, and a missing
// script fails without a spawn. A failed sidecar lookup or spawn adds its own third line. Missing
// ancestors of the data directory are created, and an existing one is used as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchCase,
    testing::Values(FailureCase{"resource_dir_unknown", [](Launch& c) { c.m_exe_known = false; },
                                "unknown path", nullptr, false, false},
                    FailureCase{"app_data_dir_unknown", [](Launch& c) { c.m_data_home_known = false; },
                                "unknown path", nullptr, false, false},
                    FailureCase{"app_data_dir_blocked_by_a_file",
                                [](Launch& c) { write_file(c.app_data_dir(), "not a directory"); },
                                "File exists", nullptr, false, false},
                    FailureCase{"app_data_dir_under_a_file",
                                [](Launch& c) { write_file(c.data_home(), "not a directory"); },
                                "Not a directory", nullptr, false, false},
                    FailureCase{"app_data_dir_with_missing_ancestors",
                                [](Launch& c) { std::filesystem::remove_all(c.data_home()); }, nullptr,
                                nullptr, true, true},
                    FailureCase{"script_missing", [](Launch& c) { std::filesystem::remove(c.server_file()); },
                                "Bundled server is missing: ", nullptr, true, false},
                    FailureCase{"script_a_dangling_link",
                                [](Launch& c) {
                                    // A link to a file that does not exist counts as missing, so
                                    // the check follows the link.
                                    std::filesystem::remove(c.server_file());
                                    std::filesystem::create_symlink("gone.js", c.server_file());
                                },
                                "Bundled server is missing: ", nullptr, true, false},
                    FailureCase{"script_a_directory_passes",
                                [](Launch& c) {
                                    // A directory at the script's path passes: the check asks
                                    // whether something exists there, not whether it is a regular
                                    // file.
                                    std::filesystem::remove(c.server_file());
                                    std::filesystem::create_directory(c.server_file());
                                },
                                nullptr, nullptr, true, true},
                    FailureCase{"sidecar_lookup_fails", [](Launch& c) { c.m_facility_exe_known = false; },
                                "No such file or directory",
                                "sidecar lookup failed: No such file or directory", true, false},
                    FailureCase{"node_missing",
                                [](Launch& c) { std::filesystem::remove(c.bundle() / "node"); },
                                "No such file or directory",
                                "sidecar spawn failed: No such file or directory", true, false},
                    FailureCase{"node_not_executable",
                                [](Launch& c) {
                                    // Without the execute bit, the spawn fails with "Permission
                                    // denied", which is logged and returned.
                                    std::filesystem::permissions(c.bundle() / "node",
                                                                 std::filesystem::perms::owner_read);
                                },
                                "Permission denied", "sidecar spawn failed: Permission denied", true, false},
                    FailureCase{"app_data_dir_already_there",
                                [](Launch& c) { write_file(c.app_data_dir() / "kept.txt", "kept"); }, nullptr,
                                nullptr, true, true}),
    test_names::NameField{});

TEST_F(Launch, KeepsEarlierStartsInTheLog) {
    // The log already holds two lines from an earlier start. They stay, and the new path lines
    // follow them.
    write_file(log_path(), "server_dir=earlier\nserver_file=earlier\n");
    ASSERT_TRUE(launch().ok());
    EXPECT_EQ(read_file(log_path()), "server_dir=earlier\nserver_file=earlier\n" + path_lines());
}

// Whatever stands at the log path, the launch goes on at once and spawns the server; only a regular file
// (through a link, too) is written.
struct LogKindCase {
    // make puts something at the log path and can keep descriptors in `held` so they stay open
    // through the launch. check then inspects what is left.
    const char* name;
    std::function<void(const std::filesystem::path& log, std::vector<toolkit::UniqueFd>& held)> make;
    std::function<void(const std::filesystem::path& log, const std::vector<toolkit::UniqueFd>& held,
                       const std::string& path_lines)>
        check;
};

// gtest prints the case's name instead of the bytes of its std::function members.
void PrintTo(const LogKindCase& kind, std::ostream* out) {
    *out << kind.name;
}

class UnusableLog : public Launch, public testing::WithParamInterface<LogKindCase> {};

TEST_P(UnusableLog, IsSkippedAndTheServerStarts) {
    // The data directory is created first so that make can place its object at the log path.
    std::filesystem::create_directories(app_data_dir());
    std::vector<toolkit::UniqueFd> held;
    GetParam().make(log_path(), held);
    ASSERT_TRUE(launch().ok());
    EXPECT_TRUE(m_kept);
    EXPECT_TRUE(std::filesystem::exists(record() / "argv"));
    GetParam().check(log_path(), held, path_lines());
}

void make_fifo(const std::filesystem::path& log) {
    // An ASSERT in a void helper returns only from the helper. The failure still marks the test,
    // but make's caller goes on.
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableLog,
    testing::Values(
        LogKindCase{
            "fifo_without_reader", [](const auto& log, auto&) { make_fifo(log); },
            [](const auto& log, const auto&, const auto&) { EXPECT_TRUE(std::filesystem::is_fifo(log)); }},
        LogKindCase{"fifo_with_reader",
                    [](const auto& log, auto& held) {
                        make_fifo(log);
                        // A non-blocking open for reading succeeds even without a writer. The
                        // reader held open here is what would let a write to the FIFO connect
                        // during the launch.
                        held.emplace_back(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                        ASSERT_TRUE(held.back().valid());
                    },
                    [](const auto&, const auto& held, const auto&) {
                        char byte;
                        // With no data in the FIFO, read gives 0 (no writer) or -1 (a writer is
                        // open but sent nothing). Both are at most 0, so a positive count means a
                        // line arrived.
                        EXPECT_LE(::read(held.front().get(), &byte, 1), 0) << "a line went into the FIFO";
                    }},
        LogKindCase{
            "directory", [](const auto& log, auto&) { std::filesystem::create_directory(log); },
            [](const auto& log, const auto&, const auto&) { EXPECT_TRUE(std::filesystem::is_empty(log)); }},
        LogKindCase{
            "unix_socket",
            [](const auto& log, auto& held) {
                held.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // The path must fit in sun_path with a byte to spare. Since `address` starts
                // zeroed, copying at most size-1 bytes leaves a terminating NUL.
                ASSERT_LT(log.native().size(), sizeof address.sun_path);
                log.native().copy(address.sun_path, sizeof address.sun_path - 1);
                ASSERT_EQ(::bind(held.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                          0);
            },
            [](const auto& log, const auto&, const auto&) { EXPECT_TRUE(std::filesystem::is_socket(log)); }},
        LogKindCase{"link_to_dev_null",
                    [](const auto& log, auto&) { std::filesystem::create_symlink("/dev/null", log); },
                    [](const auto& log, const auto&, const auto&) {
                        // The link still points at /dev/null and was not replaced by a regular
                        // file.
                        EXPECT_EQ(std::filesystem::read_symlink(log), "/dev/null");
                    }},
        LogKindCase{"link_to_regular_file",
                    [](const auto& log, auto&) {
                        // The link target is relative, so it resolves inside the log's directory.
                        // The path lines are appended to kept.log through the link, after its
                        // earlier line.
                        write_file(log.parent_path() / "kept.log", "earlier\n");
                        std::filesystem::create_symlink("kept.log", log);
                    },
                    [](const auto& log, const auto&, const auto& path_lines) {
                        EXPECT_TRUE(std::filesystem::is_symlink(log));
                        EXPECT_EQ(read_file(log.parent_path() / "kept.log"), "earlier\n" + path_lines);
                    }}),
    test_names::NameField{});

class LaunchFromBadName : public Launch {
  protected:
    // The root's name has two bytes that are not UTF-8, so every path the launch builds carries
    // them.
    LaunchFromBadName() : Launch("r\xFF\xFEt") {}
};

TEST_F(LaunchFromBadName, ShowsBadBytesAsReplacementsButRunsInTheExactDirectory) {
    ASSERT_TRUE(launch().ok());
    std::string lossy_root = arvelle::lossy_path_text(m_root.path());
    // The two bad bytes show up as two replacement texts in the lossy root.
    ASSERT_NE(lossy_root.find(fffd + fffd), std::string::npos);
    // The argument and ARVL_DATA_DIR hold the lossy text, while the working directory checked
    // below keeps the exact bytes.
    EXPECT_EQ(split_nul(read_file(record() / "argv")),
              std::vector<std::string>{lossy_root + "/bundle/desktop-server/server.js"});
    auto env = split_nul(read_file(record() / "env"));
    EXPECT_NE(std::find(env.begin(), env.end(), "ARVL_DATA_DIR=" + lossy_root + "/data/com.arvelle.desktop"),
              env.end());
    EXPECT_EQ(read_file(record() / "cwd"), server_dir().string() + "\n");
    EXPECT_EQ(read_file(log_path()), "server_dir=" + lossy_root + "/bundle/desktop-server\nserver_file=" +
                                         lossy_root + "/bundle/desktop-server/server.js\n");
}

TEST_F(LaunchFromBadName, NamesTheMissingScriptLossily) {
    std::filesystem::remove(server_file());
    auto result = launch();
    ASSERT_FALSE(result.ok());
    // The missing-script error names the path in its lossy form, with the replacement texts in
    // place of the bad bytes.
    EXPECT_EQ(result.error().message,
              "Bundled server is missing: " + arvelle::lossy_path_text(m_root.path()) +
                  "/bundle/desktop-server/server.js");
}

} // namespace
