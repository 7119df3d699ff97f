/*
 * Runs the outside programs the end-to-end tests need, each started with posix_spawnp and an
 * environment built before the spawn. Xvfb gives a case its own X server on a display number it
 * picks; Process holds a long-running program whose output goes to files; capture runs a short
 * command and reads its stdout through a pipe. The window helpers build on capture, calling
 * xwininfo, a close-window tool, and ImageMagick's import and convert with DISPLAY set to the
 * chosen server. Process keeps the first status it reaps, so wait, running and kill agree after
 * the child is gone. Bundle copies the built arvelle binary into a scratch directory and adds
 * files beside it.
 */
#include "harness.hpp"

#include "toolkit/owned.hpp"
#include "toolkit/process/system.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Read by child_environment so children start from the test process's own environment.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

// These paths come from macros fixed at build time.
fs::path bundle_dir() {
    return ARVELLE_BUNDLE_DIR;
}
fs::path source_dir() {
    return ARVELLE_SOURCE_DIR;
}
fs::path real_server_script() {
    return source_dir() / "desktop-server" / "server.js";
}

namespace {

using SpawnActions = toolkit::InitializedObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                                ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    toolkit::InitializedObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Gives shell-style codes: an exit with 3 gives 3, a death by SIGKILL (9) gives 137, anything else
// -1.
int exit_status_code(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Set-up calls of posix_spawn return 0 or an error number; the first error ends the start.
void check_setup(std::initializer_list<int> codes) {
    for (int code : codes) {
        if (code != 0) {
            throw std::runtime_error(std::string("posix_spawn set-up failed: ") + std::strerror(code));
        }
    }
}

// The test's own environment less `unset` and the names in `set`, then `set`, as "NAME=value" texts. Built
// here, before the child exists, so that the child only executes.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset = {}) {
    // E.g. with set {DISPLAY=":101"} and unset {"WAYLAND_DISPLAY"}, any existing DISPLAY and
    // WAYLAND_DISPLAY entries are dropped, the rest kept, then "DISPLAY=:101" appended. An entry
    // without "=" uses its whole text as the name.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string name(text.substr(0, text.find('=')));
        if (!set.contains(name) && std::find(unset.begin(), unset.end(), name) == unset.end()) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : set) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers point into texts, so they are valid only while texts lives unchanged; the trailing
// nullptr ends the array as exec expects.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv[0] (looked up in PATH when it has no slash) with exactly that environment.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, SpawnActions& actions,
            SpawnAttributes& attributes) {
    // argv and env are taken by value so the pointer arrays point into these local copies, which
    // outlive the call.
    auto argv_pointers = c_strings(argv);
    auto env_pointers = c_strings(env);
    pid_t pid = -1;
    int code = ::posix_spawnp(&pid, argv_pointers[0], actions.get(), attributes.get(), argv_pointers.data(),
                              env_pointers.data());
    if (code != 0) {
        throw std::runtime_error("could not start " + argv.at(0) + ": " + std::strerror(code));
    }
    return pid;
}

// Throws instead of returning the error, like the other start helpers here.
toolkit::sys::Pipe make_pipe() {
    auto pipe = toolkit::sys::make_pipe();
    if (!pipe) {
        throw std::runtime_error("pipe failed: " + pipe.error().message);
    }
    return std::move(pipe).value();
}

// waitpid after the kill reaps the child so it does not linger as a zombie.
void end_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Whether an X server in this process's network namespace accepts clients on the display: the abstract socket
// Xlib tries first belongs to the namespace.
bool display_accepts(int number) {
    toolkit::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return false;
    }
    std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path starts zeroed, so the leading NUL makes this an abstract name; the length counts
    // just the bytes used, as abstract names are not NUL-terminated.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

fs::path display_lock(int number) {
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

enum class XvfbStart { serving, gone, hung };

// Polls for up to 20 seconds: gone once Xvfb has exited (and is reaped here), serving once the
// lock file names its pid and the socket accepts, otherwise hung.
XvfbStart wait_until_serving(pid_t pid, int number) {
    XvfbStart outcome = XvfbStart::hung;
    eventually(
        [&] {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                outcome = XvfbStart::gone;
            } else if (std::atoi(read_file(display_lock(number)).c_str()) == pid && display_accepts(number)) {
                outcome = XvfbStart::serving;
            }
            return outcome != XvfbStart::hung;
        },
        20s);
    return outcome;
}

} // namespace

Xvfb::Xvfb(int width, int height) {
    // A case's X server listens on an abstract socket of the case's own network namespace, but its lock file,
    // socket file and compiled keymap are named by display number under /tmp, which every namespace shares.
    // Xvfb's -displayfd would pick the same number in each namespace and take no lock, so the number is
    // chosen here: Xvfb's own lock file claims it, and numbers with signs of another server are passed over.
    constexpr int first_display = 100;
    // The starting number follows the pid, e.g. pid 4321 gives 100 + 321 = 421, then 422 and so
    // on, wrapping within 100 to 1099.
    constexpr int displays = 1000;
    // Only spawned attempts count; numbers skipped for existing lock or socket files do not.
    constexpr int attempts = 20;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int attempted = 0;
    for (int offset = 0; offset < displays && attempted < attempts; ++offset) {
        int number = first_display + (::getpid() + offset) % displays;
        if (fs::exists(display_lock(number)) || fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            continue;
        }
        ++attempted;
        SpawnActions actions;
        SpawnAttributes attributes;
        check_setup({actions.init_error(), attributes.init_error()});
        // Xvfb's standard streams go to /dev/null, and descriptors above stderr are closed so the
        // server holds none of the test's.
        check_setup({
            ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
            ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
            ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0),
            ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
        });
        std::string display = ":" + std::to_string(number);
        pid_t pid = spawn({"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"},
                          child_environment({}), actions, attributes);
        switch (wait_until_serving(pid, number)) {
        case XvfbStart::serving:
            m_pid = pid;
            m_display = display;
            return;
        case XvfbStart::gone: // another server took the number first
            continue;
        // A server that neither serves nor exits is ended and the constructor throws rather than
        // trying another number.
        case XvfbStart::hung:
            end_child(pid);
            throw std::runtime_error("Xvfb did not start serving " + display);
        }
    }
    // Reached after 20 spawned attempts fail or all 1000 numbers have been passed.
    throw std::runtime_error("could not start Xvfb");
}

Xvfb::~Xvfb() {
    // The wait reaps the server before the object is gone.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// Output goes to files in m_output, so stdout_text and stderr_text can read it while the program
// runs or after it ends.
Process::Process(const ProcessOptions& options) {
    std::string out = (m_output.path() / "stdout").string();
    std::string err = (m_output.path() / "stderr").string();
    SpawnActions actions;
    SpawnAttributes attributes;
    check_setup({actions.init_error(), attributes.init_error()});
    check_setup({
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, out.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644),
        options.cwd ? ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str()) : 0,
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
        ::posix_spawnattr_setpgroup(attributes.get(), 0),
        ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP),
    });
    m_pid = spawn(options.argv, child_environment(options.env, options.unset_env), actions, attributes);
}

Process::~Process() {
    kill();
}

// A reaped pid cannot be waited on again, so the cached status answers every later call; nullopt
// means no exit was seen within the timeout.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (m_status) {
        return m_status;
    }
    eventually(
        [&] {
            int status;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = exit_status_code(status);
                return true;
            }
            return false;
        },
        timeout);
    return m_status;
}

bool Process::running() {
    return !wait(0ms).has_value();
}

void Process::kill() {
    // Once a status is known nothing is signalled, so the destructor after a normal exit does
    // nothing.
    if (m_pid > 0 && !m_status) {
        // Only the program itself: a server it spawned outlives it, as it would after a crash, until the case
        // ends.
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
        m_status = exit_status_code(status);
    }
}

std::string Process::stdout_text() const {
    return read_file(m_output.path() / "stdout");
}
std::string Process::stderr_text() const {
    return read_file(m_output.path() / "stderr");
}

// Runs argv to completion with stderr discarded; the result holds all of stdout and, when waitpid
// succeeds, the exit code.
Captured capture(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    auto output = make_pipe();
    SpawnActions actions;
    SpawnAttributes attributes;
    check_setup({actions.init_error(), attributes.init_error()});
    check_setup({
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        ::posix_spawn_file_actions_adddup2(actions.get(), output.write_end.get(), STDOUT_FILENO),
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0),
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
    });
    pid_t pid = spawn(argv, child_environment(env), actions, attributes);
    // The parent's copy of the write end must close, or the read below would never see
    // end-of-file.
    output.write_end.reset();
    Captured captured;
    std::array<char, 4096> buffer;
    for (;;) {
        auto count = toolkit::sys::read_some(output.read_end.get(), buffer);
        // Stops on end-of-file or a read error; either way the child is then waited on.
        if (!count || count.value() == 0) {
            break;
        }
        captured.output.append(buffer.data(), count.value());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
        captured.exit_code = exit_status_code(status);
    }
    return captured;
}

// Wraps in single quotes and turns each quote into '\'' , e.g. it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool port_accepts(int port) {
    toolkit::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void assert_port_free(int port) {
    if (port_accepts(port)) {
        // GTEST_FAIL records a fatal failure and returns; called from SetUp, gtest then skips the
        // test body.
        GTEST_FAIL()
            << "127.0.0.1:" << port
            << " is already taken by a program these tests did not start; they never end it. Without a "
               "private network namespace for the tests, stop it and run them again.";
    }
}

Bundle::Bundle(fs::path dir) : m_dir(std::move(dir)) {
    fs::create_directories(m_dir);
    // Overwriting lets a reused directory take the current build.
    fs::copy_file(bundle_dir() / "arvelle", exe(), fs::copy_options::overwrite_existing);
}

void Bundle::write_executable(const std::string& name, const std::string& content) const {
    write_file(name, content);
    // Gives mode 0755 so the bundle can run the file.
    fs::permissions(m_dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
}

void Bundle::write_file(const fs::path& relative, const std::string& content) const {
    test_support::write_file(m_dir / relative, content);
}

std::optional<WindowInfo> find_window(const std::string& display, const std::string& title) {
    std::istringstream lines(capture({"xwininfo", "-root", "-tree"}, {{"DISPLAY", display}}).output);
    std::string line;
    // A tree line reads: <id> "<name>": ("<instance>" "<class>") <geometry>
    std::string quoted = "\"" + title + "\":";
    while (std::getline(lines, line)) {
        auto at = line.find(quoted);
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream fields(line);
        WindowInfo info;
        // The tree line starts with the window id, which the second xwininfo call takes.
        fields >> info.id;
        std::string details = capture({"xwininfo", "-id", info.id}, {{"DISPLAY", display}}).output;
        auto number_after = [&](const std::string& key) {
            auto pos = details.find(key);
            // A key missing from the details gives 0.
            return pos == std::string::npos ? 0 : std::atoi(details.c_str() + pos + key.size());
        };
        info.width = number_after("Width: ");
        info.height = number_after("Height: ");
        info.viewable = details.find("Map State: IsViewable") != std::string::npos;
        return info;
    }
    return std::nullopt;
}

bool close_window(const std::string& display, const std::string& window_id) {
    // Success is the tool's exit code 0.
    return capture({ARVELLE_CLOSE_WINDOW, window_id}, {{"DISPLAY", display}}).exit_code == 0;
}

bool screenshot(const std::string& display, const std::string& window_id, const fs::path& png) {
    // Both a zero exit and an existing file are needed.
    return capture({"import", "-window", window_id, png.string()}, {{"DISPLAY", display}}).exit_code == 0 &&
           fs::exists(png);
}

std::optional<std::array<double, 3>> mean_colour(const fs::path& png) {
    // Resizing to one pixel averages the image; the format prints each channel as an integer from
    // 0 to 255, e.g. "71,112,76".
    std::string text = capture({"convert", png.string(), "-resize", "1x1!", "-format",
                                "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"})
                           .output;
    std::array<double, 3> rgb{};
    // Anything other than three numbers, such as empty output from a failed convert, gives
    // nullopt.
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf", &rgb[0], &rgb[1], &rgb[2]) != 3) {
        return std::nullopt;
    }
    return rgb;
}

} // namespace e2e
