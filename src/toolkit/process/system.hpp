#pragma once

// Thin wrappers over the system calls the toolkit's child processes and probes use: one function per call,
// each returning a Result that carries errno's message. Descriptors are owned by UniqueFd.

#include "toolkit/owned.hpp"
#include "toolkit/result.hpp"

#include <cstddef>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace toolkit::sys {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// A pipe whose ends are close-on-exec and never take descriptors 0 to 2, so that a child's standard
// streams can be put in place without one end overwriting another.
Result<Pipe> make_pipe();
// An eventfd (close-on-exec) that stays readable once signalled.
Result<UniqueFd> make_eventfd();
Result<void> signal_eventfd(int fd);

// Reads what is there, up to the buffer's size; 0 means end of file. Retries on EINTR.
Result<std::size_t> read_some(int fd, std::span<char> buffer);
// Writes what the descriptor takes of the bytes in one call. Retries on EINTR.
Result<std::size_t> write_some(int fd, std::string_view bytes);
Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode);
// Creates one directory (mode 0777 before the umask).
Result<void> make_directory(const std::filesystem::path& path);
// Metadata of the entry, symbolic links followed.
Result<struct stat> stat_path(const std::filesystem::path& path);
// Metadata of what an open descriptor refers to.
Result<struct stat> stat_fd(int fd);

// Waits for any of the descriptors' events; the number of ready descriptors (0 on time-out). Retries on
// EINTR.
Result<int> poll_fds(std::span<pollfd> fds, int timeout_ms);

Result<UniqueFd> pidfd_open(pid_t pid);
Result<void> pidfd_send_signal(int pidfd, int signal);
// Reaps the ended child and returns how it ended.
Result<siginfo_t> wait_exited(pid_t pid);

// A non-blocking, close-on-exec IPv4 TCP socket.
Result<UniqueFd> tcp_socket();
// Starts a connection on a non-blocking socket: true when it is already established, false when in progress.
Result<bool> connect_start(int fd, const sockaddr_in& address);
// The pending error of a socket (SO_ERROR); 0 when the connection was established.
Result<int> socket_error(int fd);

} // namespace toolkit::sys
