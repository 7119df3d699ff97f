/*
 * Times the access check for three command and caller pairs, then the local-origin test and the
 * decoding of a bridge message. The permission authority is built on first use and kept for the
 * process in a function-local static, so its construction falls outside every timed loop. Each
 * check runs with default origin rules and a caller in window "main".
 */
#include "context/permission_tables.hpp"
#include "toolkit/bridge/access_check.hpp"
#include "toolkit/bridge/bridge_message.hpp"

#include <benchmark/benchmark.h>

namespace {

const toolkit::RuntimeAuthority& authority() {
    static const toolkit::RuntimeAuthority built = arvelle::build_permission_authority();
    return built;
}

// Rules and caller are made once before the loop, so each iteration times only check_access.
// DoNotOptimize keeps the unused decision from being dropped.
void check(benchmark::State& state, std::string_view command, std::string_view url) {
    toolkit::OriginRules rules;
    toolkit::Caller caller{url, "main", "main"};
    for (auto _ : state) {
        auto decision = toolkit::check_access(command, caller, authority(), rules);
        benchmark::DoNotOptimize(decision);
    }
}

void BM_AccessCheckGranted(benchmark::State& state) {
    check(state, "plugin:window|title", "app://localhost/index.html");
}
BENCHMARK(BM_AccessCheckGranted);

void BM_AccessCheckRefusedKey(benchmark::State& state) {
    check(state, "plugin:window|set_title", "app://localhost/index.html");
}
BENCHMARK(BM_AccessCheckRefusedKey);

void BM_AccessCheckRemoteCaller(benchmark::State& state) {
    check(state, "plugin:app|version", "http://127.0.0.1:3000/");
}
BENCHMARK(BM_AccessCheckRemoteCaller);

void BM_ClassifyRemoteOrigin(benchmark::State& state) {
    toolkit::OriginRules rules;
    for (auto _ : state) {
        benchmark::DoNotOptimize(toolkit::is_local_origin("http://127.0.0.1:3000/", rules));
    }
}
BENCHMARK(BM_ClassifyRemoteOrigin);

void BM_DecodeBridgeMessage(benchmark::State& state) {
    // The token in the text matches, byte for byte, the expected token passed below, and an empty
    // object follows the newline as arguments.
    constexpr std::string_view text =
        "{\"token\":\"0123456789abcdef0123456789abcdef\",\"command\":\"plugin:window|title\"}\n{}";
    for (auto _ : state) {
        auto message = toolkit::decode_bridge_message(text, "0123456789abcdef0123456789abcdef");
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_DecodeBridgeMessage);

} // namespace
