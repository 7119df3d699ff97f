#pragma once

// What end-to-end tests share: a private X server, child processes with captured output, a copy of the built
// bundle, and looks at the screen from outside the program under test. Whatever a case starts, directly or
// through the program, is ended after it (descendants.hpp), so nothing here ends processes by name or port.

#include "support/files.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The build directory holding arvelle, node and desktop-server, and the source tree.
std::filesystem::path bundle_dir();
std::filesystem::path source_dir();

using test_support::read_file;
using test_support::ScratchDir;

// A private Xvfb server on a free display number, ended with the value.
class Xvfb {
  public:
    explicit Xvfb(int width = 1920, int height = 1080);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // ":N"
    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct ProcessOptions {
    std::vector<std::string> argv;          // argv[0] is the program path
    std::map<std::string, std::string> env; // set on top of the test's own environment
    std::vector<std::string> unset_env;     // removed from the inherited environment
    std::optional<std::filesystem::path> cwd;
};

// A child process in a process group of its own, its stdout and stderr in files; killed with the value. What
// it started itself (a server, say) is left alone until the case ends.
class Process {
  public:
    explicit Process(const ProcessOptions& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code (or 128 + signal), or nothing if it is still running after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void kill();
    std::string stdout_text() const;
    std::string stderr_text() const;

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    ScratchDir m_output;
};

// What a helper program printed on stdout, and its exit code (or 128 + signal).
struct Captured {
    int exit_code = -1;
    std::string output;
};
// Runs argv[0] (looked up in PATH) with env set on top of the test's own environment; its stderr is dropped.
// Throws when the program cannot be started.
Captured capture(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// The text as one shell word, for the stand-in scripts a bundle needs: single quotes, with any single quote
// in it closed, escaped and reopened.
std::string shell_quoted(const std::string& text);

// Whether something accepts TCP connections on 127.0.0.1:port right now.
bool port_accepts(int port);
// Fails the running case (fatally, so a fixture's SetUp stops the case) when something already listens on
// 127.0.0.1:port. In a private network namespace nothing can; without one it is someone else's, never ended.
void assert_port_free(int port);

// Polls a condition every 50 ms until it holds or the time-out passes.
template <class F> bool eventually(F condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A runnable copy of the built bundle in a temporary directory: arvelle, plus whatever a case puts beside it.
class Bundle {
  public:
    // Copies the arvelle binary into dir (created if missing) and nothing else.
    explicit Bundle(std::filesystem::path dir);
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path exe() const { return m_dir / "arvelle"; }
    // Writes an executable file beside the program (a stand-in "node", say).
    void write_executable(const std::string& name, const std::string& content) const;
    void write_file(const std::filesystem::path& relative, const std::string& content) const;

  private:
    std::filesystem::path m_dir;
};

// The real bundle's server (desktop-server/server.js) run with the machine's node.
std::filesystem::path real_server_script();

// Window geometry as xwininfo reports it, for the first top-level window with that exact title.
struct WindowInfo {
    std::string id;
    int width = 0;
    int height = 0;
    bool viewable = false;
};
std::optional<WindowInfo> find_window(const std::string& display, const std::string& title);
// Asks a window to close, as a window manager's close button does.
bool close_window(const std::string& display, const std::string& window_id);
// A PNG screenshot of one window (ImageMagick import).
bool screenshot(const std::string& display, const std::string& window_id, const std::filesystem::path& png);
// Mean colour of a PNG's region as "r,g,b" in 0..255, for coarse checks of what a window shows.
std::optional<std::array<double, 3>> mean_colour(const std::filesystem::path& png);

} // namespace e2e
