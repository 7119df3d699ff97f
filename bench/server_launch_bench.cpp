// The readiness wait against a real listener, the facility's spawn against a plain posix_spawn, and the
// memory a process pays for holding the events of a child that floods its output.

#include "host/server_probe.hpp"
#include "toolkit/fatal.hpp"
#include "toolkit/path_resolver.hpp"
#include "toolkit/process/facility.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& samples_ms) {
    state.counters["median_ms"] = percentile(samples_ms, 0.5);
    state.counters["max_ms"] = percentile(samples_ms, 1.0);
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nothing listens on: the system picks one, then it is let go.
uint16_t free_port() {
    toolkit::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// From the moment a server starts listening to the return of the readiness wait. The server starts after the
// base delay plus a jitter that walks through the phases of the 100 ms try cycle.
void BM_ServerListeningToWaitReturn(benchmark::State& state) {
    const auto base_delay = std::chrono::milliseconds(state.range(0));
    const uint16_t port = free_port();
    const auto probe = arvelle::tcp_server_probe("127.0.0.1:" + std::to_string(port));
    std::vector<double> samples_ms;
    int iteration = 0;
    for (auto _ : state) {
        const auto delay = base_delay + std::chrono::milliseconds((iteration++ * 37) % 100);
        std::atomic<Clock::rep> listening_at{0};
        toolkit::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int yes = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = loopback(port);
        std::thread server([&] {
            std::this_thread::sleep_for(delay);
            ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            listening_at = Clock::now().time_since_epoch().count();
            ::listen(listener.get(), 16);
        });
        bool ready = arvelle::wait_for_server(probe);
        auto returned = Clock::now();
        server.join();
        if (!ready) {
            state.SkipWithError("the server was never found");
            break;
        }
        auto latency = returned - Clock::time_point(Clock::duration(listening_at.load()));
        double seconds = std::chrono::duration<double>(latency).count();
        state.SetIterationTime(seconds);
        samples_ms.push_back(seconds * 1000);
    }
    if (!samples_ms.empty()) {
        report(state, samples_ms);
    }
}
BENCHMARK(BM_ServerListeningToWaitReturn)
    ->Arg(0)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::filesystem::path bench_dir() {
    return toolkit::expect_value(toolkit::current_exe_path()).parent_path();
}

// What the child wrote: the monotonic time at its first instruction.
int64_t first_instruction_time(int fd) {
    int64_t stamp = 0;
    size_t have = 0;
    auto* bytes = reinterpret_cast<char*>(&stamp);
    while (have < sizeof stamp) {
        ssize_t count = ::read(fd, bytes + have, sizeof stamp - have);
        if (count <= 0) {
            return 0;
        }
        have += static_cast<size_t>(count);
    }
    return stamp;
}

// Spawn to the child's first instruction through the facility (three pipes, readers, waiter).
double facility_spawn_ms(const toolkit::ProcessFacility& facility) {
    auto command = toolkit::expect_value(facility.new_sidecar_command("first_instruction"));
    int64_t started = monotonic_ns();
    auto spawned = toolkit::expect_value(toolkit::spawn_command(std::move(command)));
    std::string output;
    while (auto event = spawned.events.receive()) {
        if (auto* chunk = std::get_if<toolkit::OutputChunk>(&*event)) {
            output += chunk->bytes;
        }
    }
    int64_t stamp = 0;
    if (output.size() != sizeof stamp) {
        return -1;
    }
    std::memcpy(&stamp, output.data(), sizeof stamp);
    return static_cast<double>(stamp - started) / 1e6;
}

// The same program through a bare posix_spawn with one pipe for its output.
double plain_spawn_ms(const std::string& program) {
    int64_t started = monotonic_ns();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    int code = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int64_t stamp = code == 0 ? first_instruction_time(fds[0]) : 0;
    ::close(fds[0]);
    if (code == 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return stamp == 0 ? -1 : static_cast<double>(stamp - started) / 1e6;
}

// Times one spawn method per iteration; `spawn_ms` gives -1 when the child did not report.
template <class SpawnMs> void time_spawns(benchmark::State& state, SpawnMs spawn_ms) {
    std::vector<double> samples_ms;
    for (auto _ : state) {
        double ms = spawn_ms();
        if (ms < 0) {
            state.SkipWithError("first_instruction did not report");
            break;
        }
        state.SetIterationTime(ms / 1000);
        samples_ms.push_back(ms);
    }
    if (!samples_ms.empty()) {
        report(state, samples_ms);
    }
}

void BM_SpawnToFirstInstruction_Facility(benchmark::State& state) {
    auto facility = toolkit::expect_value(toolkit::ProcessFacility::create());
    time_spawns(state, [&] { return facility_spawn_ms(facility); });
}
BENCHMARK(BM_SpawnToFirstInstruction_Facility)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SpawnToFirstInstruction_PlainPosixSpawn(benchmark::State& state) {
    const std::string program = (bench_dir() / "first_instruction").string();
    time_spawns(state, [&] { return plain_spawn_ms(program); });
}
BENCHMARK(BM_SpawnToFirstInstruction_PlainPosixSpawn)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Both, interleaved so that drift in the machine hits them alike; the ratio of the medians is the figure.
void BM_SpawnToFirstInstruction_Ratio(benchmark::State& state) {
    auto facility = toolkit::expect_value(toolkit::ProcessFacility::create());
    const std::string program = (bench_dir() / "first_instruction").string();
    std::vector<double> ours;
    std::vector<double> plain;
    for (auto _ : state) {
        ours.push_back(facility_spawn_ms(facility));
        plain.push_back(plain_spawn_ms(program));
    }
    state.counters["facility_median_us"] = percentile(ours, 0.5) * 1000;
    state.counters["plain_median_us"] = percentile(plain, 0.5) * 1000;
    state.counters["ratio"] = percentile(ours, 0.5) / percentile(plain, 0.5);
}
BENCHMARK(BM_SpawnToFirstInstruction_Ratio)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The peak RSS in MiB of a held_output process that holds unread the events of a child writing `bytes`.
double holder_peak_rss_mib(const toolkit::ProcessFacility& facility, const std::string& bytes) {
    auto command = toolkit::expect_value(facility.new_sidecar_command("held_output"));
    command.add_arg("hold").add_arg(bytes).set_backlog(toolkit::Backlog::all);
    auto spawned = toolkit::expect_value(toolkit::spawn_command(std::move(command)));
    std::string output;
    while (auto event = spawned.events.receive()) {
        if (auto* chunk = std::get_if<toolkit::OutputChunk>(&*event)) {
            output += chunk->bytes;
        }
    }
    return output.empty() ? -1 : std::stod(output) / 1024;
}

// A child that writes 1.6 GB while its events are held unread, against one that writes nothing: the
// difference of the holders' peak RSS is what the unread output costs (goal: within 16 MiB).
void BM_HeldFloodPeakRss(benchmark::State& state) {
    auto facility = toolkit::expect_value(toolkit::ProcessFacility::create());
    std::vector<double> flood;
    std::vector<double> quiet;
    for (auto _ : state) {
        flood.push_back(holder_peak_rss_mib(facility, "1600000000"));
        quiet.push_back(holder_peak_rss_mib(facility, "0"));
        if (flood.back() < 0 || quiet.back() < 0) {
            state.SkipWithError("held_output did not report");
            return;
        }
    }
    state.counters["flood_peak_mib"] = percentile(flood, 0.5);
    state.counters["quiet_peak_mib"] = percentile(quiet, 0.5);
    state.counters["difference_mib"] = percentile(flood, 0.5) - percentile(quiet, 0.5);
}
BENCHMARK(BM_HeldFloodPeakRss)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace
