/*
 * Wraps Linux system calls so that failures come back as Result errors built from errno, not as
 * raw return codes. Each descriptor made here is close-on-exec and owned by a UniqueFd, so it
 * closes when dropped. Pipe ends are also kept off descriptors 0 to 2. Reads, writes, poll and
 * waitid are repeated when a signal interrupts them.
 */
#include "toolkit/process/system.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace toolkit::sys {

namespace {

// Moves a descriptor that landed on 0..2 (the host's own streams were closed) to the first free one above.
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
    // Already above the standard streams: returned unchanged.
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    // Picks the lowest free descriptor of 3 or more, keeping close-on-exec; the low original
    // closes when fd goes out of scope at return.
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        return errno_error();
    }
    return UniqueFd(moved);
}

// Repeats a call that a signal interrupted; any other result, success or error, is the call's own.
template <class Call> auto retry_on_eintr(Call call) {
    for (;;) {
        auto result = call();
        // errno is looked at only after a failure, and only EINTR repeats the call.
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

} // namespace

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno_error();
    }
    // Owned at once, so an early return below closes both ends, not only the one that failed.
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto read_moved = above_standard_streams(std::move(read_end));
    if (!read_moved) {
        return read_moved.error();
    }
    auto write_moved = above_standard_streams(std::move(write_end));
    if (!write_moved) {
        return write_moved.error();
    }
    return Pipe{std::move(read_moved).value(), std::move(write_moved).value()};
}

Result<UniqueFd> make_eventfd() {
    int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        return errno_error();
    }
    return UniqueFd(fd);
}

Result<void> signal_eventfd(int fd) {
    // Adds 1 to the counter; signals that come before a read add up to one readiness.
    if (::eventfd_write(fd, 1) != 0) {
        return errno_error();
    }
    return {};
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
    // A count of 0 is end of file, once every write end is closed; it comes back as a success.
    ssize_t count = retry_on_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (count < 0) {
        return errno_error();
    }
    return static_cast<std::size_t>(count);
}

Result<std::size_t> write_some(int fd, std::string_view bytes) {
    ssize_t count = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (count < 0) {
        return errno_error();
    }
    return static_cast<std::size_t>(count);
}

Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
    // O_CLOEXEC is added whatever flags the caller passes.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        return errno_error();
    }
    return UniqueFd(fd);
}

Result<void> make_directory(const std::filesystem::path& path) {
    // The mode is reduced by the process umask; a path that already exists fails with EEXIST.
    if (::mkdir(path.c_str(), 0777) != 0) {
        return errno_error();
    }
    return {};
}

Result<struct stat> stat_path(const std::filesystem::path& path) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) {
        return errno_error();
    }
    return metadata;
}

Result<struct stat> stat_fd(int fd) {
    struct stat metadata {};
    if (::fstat(fd, &metadata) != 0) {
        return errno_error();
    }
    return metadata;
}

Result<int> poll_fds(std::span<pollfd> fds, int timeout_ms) {
    // After an interruption the call starts again with the full timeout, so the whole wait can
    // exceed timeout_ms.
    int ready = retry_on_eintr([&] { return ::poll(fds.data(), fds.size(), timeout_ms); });
    if (ready < 0) {
        return errno_error();
    }
    return ready;
}

Result<UniqueFd> pidfd_open(pid_t pid) {
    // Through syscall(): the C library header of this release lacks C linkage for these two.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return errno_error();
    }
    return UniqueFd(fd);
}

Result<void> pidfd_send_signal(int pidfd, int signal) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) {
        return errno_error();
    }
    return {};
}

Result<siginfo_t> wait_exited(pid_t pid) {
    siginfo_t info{};
    // WEXITED blocks until the process exits and then reaps it, so a second wait on the same pid
    // fails.
    if (retry_on_eintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED); }) != 0) {
        return errno_error();
    }
    return info;
}

Result<UniqueFd> tcp_socket() {
    // Non-blocking, so connect_start returns at once instead of waiting for the peer.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno_error();
    }
    return UniqueFd(fd);
}

Result<bool> connect_start(int fd, const sockaddr_in& address) {
    // True when connected at once; false means it is still in progress, and its result is read
    // later with socket_error.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // An interrupted connect goes on in the background, as one in progress does.
    if (errno == EINPROGRESS || errno == EINTR) {
        return false;
    }
    return errno_error();
}

Result<int> socket_error(int fd) {
    int pending = 0;
    socklen_t length = sizeof pending;
    // SO_ERROR reads and clears the pending error; 0 means the connection succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return errno_error();
    }
    return pending;
}

} // namespace toolkit::sys
