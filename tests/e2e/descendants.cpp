#include "descendants.hpp"

#include "support/files.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

namespace {

// The test process's own children, found by the parent field of every process's stat line.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "<pid> (<name>) <state> <ppid> ...": the name may hold anything, so read from its closing bracket.
        std::string stat = test_support::read_file(entry.path() / "stat");
        auto after_name = stat.rfind(')');
        if (after_name == std::string::npos || after_name + 4 > stat.size()) {
            continue;
        }
        if (std::atoi(stat.c_str() + after_name + 4) == ::getpid()) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

} // namespace

toolkit::Result<void> adopt_orphaned_descendants() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        return toolkit::errno_error();
    }
    return {};
}

void end_descendants() {
    // Only the test process's own children are signalled: their pids cannot be reused before they are reaped
    // here. Their children are handed to this process as they die and ended in the next round.
    for (;;) {
        std::vector<pid_t> signalled;
        for (pid_t child : own_children()) {
            if (::kill(child, SIGKILL) == 0) {
                signalled.push_back(child);
            }
        }
        if (signalled.empty()) {
            return;
        }
        for (pid_t child : signalled) {
            ::waitpid(child, nullptr, 0);
        }
    }
}

} // namespace e2e
