#include "harness.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

fs::path bundle_dir() {
    return ARVELLE_BUNDLE_DIR;
}
fs::path source_dir() {
    return ARVELLE_SOURCE_DIR;
}
fs::path real_server_script() {
    return source_dir() / "desktop-server" / "server.js";
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "arvelle-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A case may have made parts read-only; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

namespace {

int exit_status_code(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

} // namespace

Xvfb::Xvfb(int width, int height) {
    // Xvfb picks a free display itself and writes its number to -displayfd only once it accepts clients, so
    // nothing here races its start-up or another server.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        int fd = ::dup(ready[1]); // without close-on-exec
        std::string fd_text = std::to_string(fd);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                 "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    pollfd wait_for{ready[0], POLLIN, 0};
    while (::poll(&wait_for, 1, 20000) == 1) {
        char c;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    ::close(ready[0]);
    if (pid < 0 || number.empty()) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        throw std::runtime_error("could not start Xvfb");
    }
    m_pid = pid;
    m_display = ":" + number;
}

Xvfb::~Xvfb() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

Process::Process(const ProcessOptions& options) {
    std::string out = (m_output.path() / "stdout").string();
    std::string err = (m_output.path() / "stderr").string();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setpgid(0, 0);
        for (const auto& name : options.unset_env) {
            ::unsetenv(name.c_str());
        }
        for (const auto& [name, value] : options.env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.cwd && ::chdir(options.cwd->c_str()) != 0) {
            ::_exit(126);
        }
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, STDIN_FILENO);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& arg : options.argv) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
}

Process::~Process() {
    kill();
}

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
    if (m_pid > 0 && !m_status) {
        // Only the program's own process group: a server it spawned set up its own lifetime and is ended by
        // the case that started it (free_port).
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
        m_status = exit_status_code(status);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Process::stdout_text() const {
    return read_file(m_output.path() / "stdout");
}
std::string Process::stderr_text() const {
    return read_file(m_output.path() / "stderr");
}

std::string capture(const std::string& command, int* exit_code) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    int status = ::pclose(pipe);
    if (exit_code) {
        *exit_code = exit_status_code(status);
    }
    return output;
}

bool port_accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
    return eventually([&] { return port_accepts(port); }, timeout);
}

bool wait_for_port_closed(int port, std::chrono::milliseconds timeout) {
    return eventually([&] { return !port_accepts(port); }, timeout);
}

void free_port(int port) {
    // fuser ships with psmisc, which is not always there; ss with iproute2 is. Parse
    // "users:((...,pid=N,...))".
    std::string listing = capture("ss -Htlnp 'sport = :" + std::to_string(port) + "' 2>/dev/null");
    for (size_t at = listing.find("pid="); at != std::string::npos; at = listing.find("pid=", at + 4)) {
        pid_t pid = static_cast<pid_t>(std::atoi(listing.c_str() + at + 4));
        if (pid > 1) {
            ::kill(pid, SIGKILL);
        }
    }
    wait_for_port_closed(port, 5s);
}

Bundle::Bundle(fs::path dir) : m_dir(std::move(dir)) {
    fs::create_directories(m_dir);
    fs::copy_file(bundle_dir() / "arvelle", exe(), fs::copy_options::overwrite_existing);
}

void Bundle::write_executable(const std::string& name, const std::string& content) const {
    write_file(name, content);
    fs::permissions(m_dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
}

void Bundle::write_file(const fs::path& relative, const std::string& content) const {
    fs::create_directories((m_dir / relative).parent_path());
    std::ofstream(m_dir / relative, std::ios::binary) << content;
}

std::optional<WindowInfo> find_window(const std::string& display, const std::string& title) {
    std::string tree = capture("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null");
    std::istringstream lines(tree);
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
        fields >> info.id;
        std::string details = capture("DISPLAY=" + display + " xwininfo -id " + info.id + " 2>/dev/null");
        auto number_after = [&](const std::string& key) {
            auto pos = details.find(key);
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
    int code = -1;
    capture("DISPLAY=" + display + " " + ARVELLE_CLOSE_WINDOW + " " + window_id, &code);
    return code == 0;
}

bool screenshot(const std::string& display, const std::string& window_id, const fs::path& png) {
    int code = -1;
    capture("DISPLAY=" + display + " import -window " + window_id + " " + png.string() + " 2>/dev/null",
            &code);
    return code == 0 && fs::exists(png);
}

std::optional<std::array<double, 3>> mean_colour(const fs::path& png) {
    std::string text =
        capture("convert " + png.string() +
                " -resize 1x1! -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:");
    std::array<double, 3> rgb{};
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf", &rgb[0], &rgb[1], &rgb[2]) != 3) {
        return std::nullopt;
    }
    return rgb;
}

} // namespace e2e
