/*
 * Gives each end-to-end process its own network namespace with its loopback up, or else a way to
 * share the machine's loopback one process at a time. Entering a namespace directly needs the
 * right to administer namespaces; without it, the unshare program is first tried with "true" as a
 * probe, and the whole binary is then re-executed under it. An environment mark set just before
 * that exec lets the restarted process see, once, that it is the restart. The restart enters its
 * own namespace as root does. Where no namespace can be had, an exclusive flock on a file in /tmp
 * serialises all such processes on the machine.
 */
#include "private_network.hpp"

#include "harness.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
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

// Set in the environment of a restart, so that it never restarts again.
constexpr const char* restart_mark = "ARVELLE_E2E_RESTARTED";

// The probe and the restart share this prefix, so the probe tests exactly the namespaces the
// restart will ask for; --map-root-user makes the caller root inside the new user namespace, which
// grants the right to make the network namespace.
constexpr std::array<const char*, 4> unshare_user_and_network{"unshare", "--user", "--map-root-user",
                                                              "--net"};

Result<void> bring_loopback_up() {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return errno_error();
    }
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 bytes leaves the last byte of the zeroed name as its
    // terminator.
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
    // A refusal is not an error: the process stays where it was, and the errno text is kept for
    // the message main prints.
    if (::unshare(CLONE_NEWNET) != 0) {
        return PrivateNetwork{.entered = false, .refusal = std::strerror(errno)};
    }
    // This is an error, unlike the refusal above, because the process has already left its old
    // namespace.
    if (auto up = bring_loopback_up(); !up) {
        return Error{"cannot bring up the loopback of the new network namespace: " + up.error().message};
    }
    return PrivateNetwork{.entered = true, .refusal = {}};
}

bool user_namespace_allowed() {
    std::vector<std::string> probe(unshare_user_and_network.begin(), unshare_user_and_network.end());
    // The probe runs "true" inside both namespaces, so exit code 0 means the system granted them.
    probe.push_back("true");
    try {
        return capture(probe).exit_code == 0;
    } catch (const std::exception&) {
        return false; // no unshare program
    }
}

void restart_in_user_namespace(const std::vector<std::string>& arguments) {
    std::error_code failed;
    // Read now: unshare's own /proc/self/exe would be unshare.
    auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    // Without the binary's own path, or without an argv[0] to replace, nothing is executed and the
    // caller goes on without a namespace.
    if (failed || arguments.empty()) {
        return;
    }
    std::vector<std::string> restart(unshare_user_and_network.begin(), unshare_user_and_network.end());
    restart.push_back("--");
    restart.push_back(self.string());
    // argv[0] is replaced by the resolved path so the restart runs this same binary, even when it
    // was started by a relative name or through PATH.
    restart.insert(restart.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    // These pointers point into restart's strings, which outlive the execvp call.
    for (auto& argument : restart) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::setenv(restart_mark, "1", 1);
    ::execvp(argv[0], argv.data());
    ::unsetenv(restart_mark);
}

bool restarted_in_user_namespace() {
    // The mark is removed on every call, so only the first call can answer true.
    bool restarted = std::getenv(restart_mark) != nullptr;
    ::unsetenv(restart_mark);
    return restarted;
}

Result<UniqueFd> take_turn_on_machine_loopback() {
    // O_CREAT lets whichever process comes first create the file, and mode 0666 (less the umask)
    // lets other users open it too.
    UniqueFd lock(::open(machine_loopback_lock, O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!lock.valid()) {
        return errno_error();
    }
    // This blocks until no other process holds the lock, retrying when a signal interrupts the
    // wait. The lock lasts as long as the returned descriptor, which main keeps in turn until it
    // returns.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno_error();
        }
    }
    return lock;
}

} // namespace e2e
