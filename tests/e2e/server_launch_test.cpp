// The real program in a temporary bundle, with a stand-in "node" beside it that records what it was given and
// then listens on 127.0.0.1:3000 (or listens late, floods its output first, logs each request, or never
// listens).

#include "harness.hpp"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;
using test_support::split_nul;
namespace fs = std::filesystem;

// STANDIN_MODE: "listen", "late:<seconds>", "flood" (8 MiB on stdout, then listen), "log" (listen, and a line
// on stdout for each page served, which ends it once nobody reads its stdout, as it would a node server) or
// "never".
// In STANDIN_RECORD it leaves argv, env (NUL-separated), cwd and pid; "probed" once a connection closed
// without a byte (the host's probe), "served" once it answered a GET.
constexpr const char* stand_in_node = R"(#!/usr/bin/python3
import os, signal, socket, sys, threading, time
record = os.environb[b"STANDIN_RECORD"]
mode = os.environ.get("STANDIN_MODE", "listen")

def put(name, data):
    path = os.path.join(record, name.encode())
    with open(path + b".tmp", "wb") as f:
        f.write(data)
    os.rename(path + b".tmp", path)

put("argv", b"".join(os.fsencode(a) + b"\0" for a in sys.argv[1:]))
put("env", b"".join(k + b"=" + v + b"\0" for k, v in os.environb.items()))
put("cwd", os.getcwdb())
put("pid", str(os.getpid()).encode())
if mode == "never":
    while True:
        time.sleep(3600)
if mode == "log":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
if mode == "flood":
    sys.stdout.buffer.write(b"x" * (8 << 20))
    sys.stdout.flush()
if mode.startswith("late:"):
    time.sleep(float(mode[5:]))

def serve(conn):
    conn.settimeout(10)
    try:
        data = conn.recv(65536)
        if not data:
            put("probed", b"")
        elif data.startswith(b"GET "):
            body = b"<html><body style='background:#1d4ed8'>stand-in</body></html>"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))
            put("served", b"")
            if mode == "log":
                sys.stdout.write("served GET\n")
                sys.stdout.flush()
    except OSError:
        pass
    finally:
        conn.close()

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 3000))
listener.listen(64)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)";

// The prefix expect_fails_with expects before the case's own message on the host's stderr.
const std::string failed_setup = "Failed to setup app: error encountered during setup hook: ";

// Replaces each 0xFF or 0xFE byte with the UTF-8 replacement character (EF BF BD), as text the
// host writes for a non-UTF-8 path is expected to show; "a\xFFb" becomes "a", those three bytes,
// then "b". No other byte is changed.
std::string lossy(const std::string& bytes_with_ff_fe) {
    std::string text;
    for (char c : bytes_with_ff_fe) {
        text += (c == '\xFF' || c == '\xFE') ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    }
    return text;
}

class ServerLaunch : public testing::Test {
  protected:
    // m_bundle's initializer uses m_scratch, so m_scratch must stay declared before m_bundle.
    ServerLaunch() : m_bundle(m_scratch.path() / "bundle") {}

    void SetUp() override {
        assert_port_free(3000);
        fs::create_directories(record());
        m_bundle.write_file("desktop-server/server.js", "// stand-in\n");
        m_bundle.write_executable("node", stand_in_node);
    }

    fs::path record() const { return m_scratch.path() / "record"; }
    fs::path app_data_dir() const { return m_scratch.path() / "xdg" / "com.arvelle.desktop"; }
    fs::path log_path() const { return app_data_dir() / "server-startup.log"; }

    std::optional<pid_t> stand_in_pid() const {
        std::string text = read_file(record() / "pid");
        return text.empty() ? std::nullopt : std::optional<pid_t>(std::stoi(text));
    }

    std::unique_ptr<Process> start(const Bundle& bundle, const std::string& mode) {
        return std::make_unique<Process>(ProcessOptions{
            .argv = {bundle.exe().string()},
            .env = {{"DISPLAY", m_xvfb.display()},
                    {"XDG_DATA_HOME", (m_scratch.path() / "xdg").string()},
                    {"STANDIN_RECORD", record().string()},
                    {"STANDIN_MODE", mode}},
            .unset_env = {"WAYLAND_DISPLAY"},
            .cwd = {},
        });
    }
    std::unique_ptr<Process> start(const std::string& mode) { return start(m_bundle, mode); }

    // Checks for the record file every 50 ms, for 60 s unless the case says otherwise.
    bool recorded(const std::string& name, std::chrono::milliseconds timeout = 60s) const {
        return eventually([&] { return fs::exists(record() / name); }, timeout);
    }

    // The log text expected before any failure line: the server directory, then its script, in the
    // lossy form. For the bundle named "bundle-\xFF\xFE-dir", each of those two bytes appears as a
    // replacement character.
    std::string path_lines(const Bundle& bundle) const {
        std::string dir = lossy((bundle.dir() / "desktop-server").string());
        return "server_dir=" + dir + "\nserver_file=" + dir + "/server.js\n";
    }

    // The host found the server, its loop went on and the window asked the server for its page.
    void expect_ready_and_serving(Process& host) {
        // This is fatal because "served" cannot be expected once the probe never came.
        ASSERT_TRUE(recorded("probed")) << host.stderr_text();
        EXPECT_TRUE(recorded("served")) << "the window never loaded the page; " << host.stderr_text();
        EXPECT_TRUE(host.running()) << host.stderr_text();
    }

    // 120 s leaves room for the 30 seconds the host takes to give up. The message must be followed
    // at once by a newline, so a longer message with the same start does not match.
    void expect_fails_with(Process& host, const std::string& text) {
        auto code = host.wait(120s);
        ASSERT_TRUE(code.has_value()) << "the host did not end";
        EXPECT_EQ(*code, 101);
        EXPECT_NE(host.stderr_text().find(failed_setup + text + "\n"), std::string::npos)
            << host.stderr_text();
    }

    Xvfb m_xvfb;
    ScratchDir m_scratch;
    Bundle m_bundle;
};

TEST_F(ServerLaunch, StartsTheServerWithItsSettingsAndGoesOnOnceItListens) {
    auto host = start("listen");
    expect_ready_and_serving(*host);
    EXPECT_EQ(split_nul(read_file(record() / "argv")),
              std::vector<std::string>{(m_bundle.dir() / "desktop-server" / "server.js").string()});
    auto env = split_nul(read_file(record() / "env"));
    for (const std::string& entry :
         std::vector<std::string>{"PORT=3000", "HOSTNAME=127.0.0.1",
                                  "ARVL_DATA_DIR=" + app_data_dir().string(), "STANDIN_MODE=listen"}) {
        // Exactly once, so a duplicated PORT, say, fails. STANDIN_MODE shows that the test's own
        // variables also reach the server.
        EXPECT_EQ(std::count(env.begin(), env.end(), entry), 1) << entry;
    }
    EXPECT_EQ(read_file(record() / "cwd"), (m_bundle.dir() / "desktop-server").string());
    EXPECT_EQ(read_file(log_path()), path_lines(m_bundle));

    // The server outlives the host.
    host->kill();
    EXPECT_TRUE(port_accepts(3000));
}

TEST_F(ServerLaunch, WaitsForAServerThatListensLate) {
    auto host = start("late:2.5");
    expect_ready_and_serving(*host);
    EXPECT_EQ(read_file(log_path()), path_lines(m_bundle));
}

TEST_F(ServerLaunch, AServerThatFloodsItsOutputBeforeListeningIsStillFound) {
    auto host = start("flood");
    expect_ready_and_serving(*host);
}

TEST_F(ServerLaunch, TakesAnotherListenerOnThePortForTheServer) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);

    auto host = start("never");
    // The first connection is the probe, closed without a byte; the next is the window asking for its page.
    auto next_request = [&]() -> std::optional<std::string> {
        pollfd ready{listener, POLLIN, 0};
        // Waits up to 60 s for each connection and gives nullopt on a time-out.
        if (::poll(&ready, 1, 60000) != 1) {
            return std::nullopt;
        }
        int connection = ::accept(listener, nullptr, nullptr);
        pollfd readable{connection, POLLIN, 0};
        char buffer[16] = {};
        // 16 bytes are enough to check for "GET /". A probe that closes without sending makes recv
        // return 0, which gives the empty string expected at 567.
        ssize_t count = ::poll(&readable, 1, 10000) == 1 ? ::recv(connection, buffer, sizeof buffer, 0) : -1;
        ::close(connection);
        return std::string(buffer, count > 0 ? static_cast<size_t>(count) : 0);
    };
    auto probe = next_request();
    ASSERT_TRUE(probe.has_value()) << host->stderr_text();
    EXPECT_EQ(*probe, "");
    auto page = next_request();
    ::close(listener);
    ASSERT_TRUE(page.has_value()) << host->stderr_text();
    // rfind from position 0 returns 0 only when the text starts with "GET /".
    EXPECT_EQ(page->rfind("GET /", 0), 0u) << *page;
    EXPECT_TRUE(host->running());
    EXPECT_TRUE(recorded("pid")) << "the server was still spawned";
    EXPECT_EQ(read_file(log_path()), path_lines(m_bundle));
}

// The one real run of all 300 tries: at least 30 seconds.
TEST_F(ServerLaunch, GivesUpOnAServerThatNeverListensAndLeavesItRunning) {
    auto host = start("never");
    expect_fails_with(*host,
                      "Bundled server failed to start. See server-startup.log in the app data directory.");
    EXPECT_EQ(read_file(log_path()),
              path_lines(m_bundle) + "server did not listen on 127.0.0.1:3000 within 30 seconds\n");
    auto pid = stand_in_pid();
    ASSERT_TRUE(pid.has_value());
    // The state letter follows the ") " that ends the command name. rfind finds the last ')',
    // because a name may itself hold one; in "1234 (python3) S 1 ...", substr(after_name + 2, 1)
    // is "S". A zombie, "Z", counts as gone.
    std::string state = read_file("/proc/" + std::to_string(*pid) + "/stat");
    auto after_name = state.rfind(')');
    ASSERT_NE(after_name, std::string::npos) << "the server is gone";
    EXPECT_NE(state.substr(after_name + 2, 1), "Z") << "the server is gone";
}

TEST_F(ServerLaunch, AMissingScriptStartsNothing) {
    // The host is expected to check the script before spawning, so no pid is recorded and the log
    // holds only the path lines.
    fs::remove(m_bundle.dir() / "desktop-server" / "server.js");
    auto host = start("listen");
    expect_fails_with(*host, "Bundled server is missing: " +
                                 (m_bundle.dir() / "desktop-server" / "server.js").string());
    EXPECT_EQ(read_file(log_path()), path_lines(m_bundle));
    EXPECT_FALSE(fs::exists(record() / "pid"));
}

TEST_F(ServerLaunch, AMissingNodeIsASpawnFailure) {
    // The spawn's ENOENT text is expected both in the host's failure and as the log's last line.
    fs::remove(m_bundle.dir() / "node");
    auto host = start("listen");
    expect_fails_with(*host, "No such file or directory");
    EXPECT_EQ(read_file(log_path()),
              path_lines(m_bundle) + "sidecar spawn failed: No such file or directory\n");
}

// Making the app data directory over a regular file fails with EEXIST. No log can be written
// inside a path that is a file, the file's content must stay as it was, and no server is started.
TEST_F(ServerLaunch, AnAppDataDirBlockedByAFileEndsBeforeAnyLogLine) {
    fs::create_directories(app_data_dir().parent_path());
    std::ofstream(app_data_dir()) << "in the way";
    auto host = start("listen");
    expect_fails_with(*host, "File exists");
    EXPECT_EQ(read_file(app_data_dir()), "in the way");
    EXPECT_FALSE(fs::exists(record() / "pid"));
}

TEST_F(ServerLaunch, AnUnwritableLogChangesNothing) {
    // A directory at the log path cannot be opened as the log, and the start is expected to go on
    // as usual.
    fs::create_directories(log_path());
    auto host = start("listen");
    expect_ready_and_serving(*host);
    EXPECT_TRUE(fs::is_directory(log_path()));
}

// The status line of a GET / on 127.0.0.1:3000; empty when there is no answer.
std::string page_status_line() {
    // Reads until the first CRLF, a close, or 10 s of silence. MSG_NOSIGNAL makes a peer that has
    // gone return an error instead of raising SIGPIPE in the test; "HTTP/1.1 200
    // OK\r\nContent-Type: ..." gives "HTTP/1.1 200 OK".
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[256];
        pollfd readable{fd, POLLIN, 0};
        while (answer.find("\r\n") == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
            ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            answer.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// Closing the terminal the host runs in hangs up its process group. The server, in a session of its own with
// its output on /dev/null, neither gets that signal nor meets a pipe without a reader when it logs
// afterwards.
TEST_F(ServerLaunch, TheServerGoesOnServingAfterTheHostsTerminalHangsUp) {
    auto host = start("log");
    expect_ready_and_serving(*host);
    // A negative pid signals the host's whole process group, as a terminal hang-up does.
    ASSERT_EQ(::kill(-host->pid(), SIGHUP), 0);
    ASSERT_TRUE(host->wait(30s).has_value()) << "the host did not end on SIGHUP";
    for (int request = 1; request <= 5; ++request) {
        EXPECT_EQ(page_status_line(), "HTTP/1.1 200 OK") << "request " << request << " after the host ended";
    }
}

TEST_F(ServerLaunch, AFifoAtTheLogPathIsSkipped) {
    fs::create_directories(app_data_dir());
    // Opening a FIFO for writing blocks while nothing reads it. The host is expected to skip it,
    // leave it in place, and still start the server.
    ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
    auto host = start("listen");
    expect_ready_and_serving(*host);
    EXPECT_TRUE(fs::is_fifo(log_path()));
}

TEST_F(ServerLaunch, ABundleWhoseNameIsNotUtf8) {
    const std::string bad_name = "bundle-\xFF\xFE-dir";
    // A second bundle in a directory whose name is not valid UTF-8: argv and the log are expected
    // in the lossy form, while cwd is expected to keep the raw bytes.
    Bundle bundle(m_scratch.path() / bad_name);
    bundle.write_file("desktop-server/server.js", "// stand-in\n");
    bundle.write_executable("node", stand_in_node);
    auto host = start(bundle, "listen");
    expect_ready_and_serving(*host);
    auto server_dir = bundle.dir() / "desktop-server";
    EXPECT_EQ(split_nul(read_file(record() / "argv")),
              std::vector<std::string>{lossy((server_dir / "server.js").string())});
    EXPECT_EQ(read_file(record() / "cwd"), server_dir.string());
    EXPECT_EQ(read_file(log_path()), path_lines(bundle));
}

} // namespace
