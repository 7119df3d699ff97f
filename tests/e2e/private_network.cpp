#include "private_network.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

namespace {

using toolkit::errno_error;
using toolkit::Error;
using toolkit::Result;
using toolkit::UniqueFd;

// Shared by every user of this machine's end-to-end tests, whoever runs them.
constexpr const char* machine_loopback_lock = "/tmp/arvelle-e2e-port3000.lock";

Result<void> write_proc_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    if (!file) {
        return Error{std::string("cannot write ") + path};
    }
    return {};
}

// A new user namespace starts with no ids mapped; the caller keeps its own uid and gid inside it.
Result<void> map_own_ids(uid_t uid, gid_t gid) {
    // Without this an unprivileged process may not write a gid map. Older kernels have no such file.
    if (::access("/proc/self/setgroups", F_OK) == 0) {
        if (auto denied = write_proc_file("/proc/self/setgroups", "deny"); !denied) {
            return denied;
        }
    }
    if (auto users =
            write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        !users) {
        return users;
    }
    return write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

Result<void> bring_loopback_up() {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return errno_error();
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) {
        return errno_error();
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0) {
        return errno_error();
    }
    return {};
}

} // namespace

Result<PrivateNetwork> enter_private_network() {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    bool user_namespace = false;
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make a network namespace, a user namespace of our own brings it.
        if (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return PrivateNetwork{.entered = false, .refusal = std::strerror(errno)};
        }
        user_namespace = true;
    }
    if (user_namespace) {
        if (auto mapped = map_own_ids(uid, gid); !mapped) {
            return Error{"cannot map the user's ids in the new user namespace: " + mapped.error().message};
        }
    }
    if (auto up = bring_loopback_up(); !up) {
        return Error{"cannot bring up the loopback of the new network namespace: " + up.error().message};
    }
    return PrivateNetwork{.entered = true, .refusal = {}};
}

Result<UniqueFd> take_turn_on_machine_loopback() {
    UniqueFd lock(::open(machine_loopback_lock, O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid()) {
        return errno_error();
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno_error();
        }
    }
    return lock;
}

} // namespace e2e
