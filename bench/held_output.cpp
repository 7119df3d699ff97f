// The process measured by the held-output benchmark. "write <bytes>" writes that many bytes to standard
// output. "hold <bytes>" spawns itself to write them, holds the child's events unread until the child is gone
// (as the host holds its server's events during the readiness wait), then prints its own peak RSS in KiB.

#include "toolkit/fatal.hpp"
#include "toolkit/process/facility.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int write_bytes(unsigned long long count) {
    const std::string block(std::size_t{1} << 20, 'x');
    while (count > 0) {
        std::size_t size = count < block.size() ? static_cast<std::size_t>(count) : block.size();
        auto written = toolkit::sys::write_some(STDOUT_FILENO, std::string_view(block).substr(0, size));
        if (!written) {
            return 1;
        }
        count -= written.value();
    }
    return 0;
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int hold(const std::string& count) {
    auto facility = toolkit::expect_value(toolkit::ProcessFacility::create());
    auto command = toolkit::expect_value(facility.new_sidecar_command("held_output"));
    command.add_arg("write").add_arg(count);
    auto spawned = toolkit::expect_value(toolkit::spawn_command(std::move(command)));
    // The waiter reaps the child once it has ended; until then the pid answers.
    while (::kill(spawned.child.pid(), 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (spawned.events.receive()) {
    }
    std::printf("%ld\n", peak_rss_kib());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: held_output write|hold <bytes>\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "write") {
        return write_bytes(std::stoull(argv[2]));
    }
    return hold(argv[2]);
}
