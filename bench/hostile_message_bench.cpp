// What a page's largest hostile messages cost the host before they are refused: 8 MiB of "[", 8 MiB with a
// wrong token, 8 MiB nested too deep behind the right token, and 8 MiB commands that are not a short string;
// beside them a plain message, and arguments the host does read (a local page's own call), for scale.

#include "allocation_count.hpp"
#include "toolkit/bridge/bridge_message.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t eight_mib = std::size_t{8} << 20;

std::string message(std::string_view command, std::string_view args) {
    return toolkit::bridge_message_head(token) + "\"" + std::string(command) + "\"}\n" + std::string(args);
}

// `start`, then `fill` repeated, then `end`: 8 MiB, or just under.
std::string filled(std::string start, std::string_view fill, std::string_view end) {
    while (start.size() + fill.size() + end.size() <= eight_mib) {
        start += fill;
    }
    return start + std::string(end);
}

// A message of 8 MiB whose arguments are `fill` repeated.
std::string filled_message(std::string_view fill) {
    return filled(message("plugin:shell|execute", ""), fill, "");
}

// Decodes, then reads the arguments as the bridge does once a command is let through; counts the outcome.
void decode_and_read(benchmark::State& state, const std::string& text, std::string_view refused_with) {
    std::size_t peak = 0;
    for (auto _ : state) {
        bench::reset_peak_allocated_bytes();
        auto decoded = toolkit::decode_bridge_message(text, token);
        auto args = decoded ? toolkit::parse_bridge_args(decoded.value().args_text)
                            : toolkit::Result<nlohmann::json>(decoded.error());
        if (args.ok() == !refused_with.empty() ||
            (!args.ok() && args.error().message.find(refused_with) == std::string::npos)) {
            state.SkipWithError("unexpected outcome");
            return;
        }
        benchmark::DoNotOptimize(args);
        peak = std::max(peak, bench::peak_allocated_bytes());
    }
    state.counters["peak_extra_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_RefuseAllBrackets(benchmark::State& state) {
    decode_and_read(state, std::string(eight_mib, '['), "did not come from");
}
BENCHMARK(BM_RefuseAllBrackets)->Unit(benchmark::kMicrosecond);

void BM_RefuseWrongToken(benchmark::State& state) {
    std::string text = filled_message("[],");
    text[12] ^= 1;
    decode_and_read(state, text, "did not come from");
}
BENCHMARK(BM_RefuseWrongToken)->Unit(benchmark::kMicrosecond);

void BM_RefuseTooDeep(benchmark::State& state) {
    decode_and_read(state, filled_message("["), "nested deeper");
}
BENCHMARK(BM_RefuseTooDeep)->Unit(benchmark::kMicrosecond);

// About 7 MB of arrays nested 30,000 deep behind the right token.
void BM_RefuseDeepNesting(benchmark::State& state) {
    std::string args;
    for (int level = 0; level < 30000; ++level) {
        args += "{\"a\":[";
    }
    while (args.size() < 7'000'000) {
        args += "1,";
    }
    decode_and_read(state, message("plugin:shell|execute", args), "nested deeper");
}
BENCHMARK(BM_RefuseDeepNesting)->Unit(benchmark::kMicrosecond);

// An 8 MiB envelope whose command is `open`, then `fill` repeated, then `close`.
void BM_RefuseCommand(benchmark::State& state, std::string_view open, std::string_view fill,
                      std::string_view close, std::string_view refused_with) {
    decode_and_read(
        state,
        filled(toolkit::bridge_message_head(token) + std::string(open), fill, std::string(close) + "}"),
        refused_with);
}
BENCHMARK_CAPTURE(BM_RefuseCommand, empty_arrays, "[", "[],", "[]]", "not a string")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RefuseCommand, empty_objects, "[", "{},", "{}]", "not a string")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RefuseCommand, zeros, "[", "0,", "0]", "not a string")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RefuseCommand, long_string, "\"", "x", "\"", "the command is longer than")
    ->Unit(benchmark::kMicrosecond);

void BM_PlainMessage(benchmark::State& state) {
    decode_and_read(state, message("plugin:app|version", "{}"), "");
}
BENCHMARK(BM_PlainMessage);

// What a local page's own 8 MiB of small arrays costs once its command is let through.
void BM_ReadWideArguments(benchmark::State& state) {
    std::string args = "{\"a\":[";
    while (args.size() < eight_mib - 200) {
        args += "[],";
    }
    args += "[]]}";
    decode_and_read(state, message("plugin:shell|execute", args), "");
}
BENCHMARK(BM_ReadWideArguments)->Unit(benchmark::kMillisecond);

} // namespace
