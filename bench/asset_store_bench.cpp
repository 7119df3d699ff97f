/*
 * Measures the embedded asset store in three ways: decoding each compiled-in asset by key, looking
 * up a key that is absent, and building the store from its compiled-in parts. Each benchmark reads
 * the calling thread's allocation count just before its loop and reports the difference, averaged
 * per iteration, as the "allocs" counter. Allocations made while setting up the store are
 * therefore left out.
 */
#include "allocation_count.hpp"
#include "context/asset_store.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::unique_ptr<toolkit::AssetProvider> embedded_store() {
    arvelle::AssetStoreParts parts = arvelle::embedded_asset_parts();
    return arvelle::make_asset_store(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);
}

// kAvgIterations divides the total by the iteration count: for example, 2,000 allocations over
// 1,000 iterations report 2.
void report_allocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocation_count() - before),
                                                  benchmark::Counter::kAvgIterations);
}

// One decode of each embedded file (goal for the 3,253-byte SVG: under 20 µs).
void asset_get_bench(benchmark::State& state) {
    auto store = embedded_store();
    // DenseRange(0, 8) feeds indexes 0 to 8, so the asset table must hold at least nine entries.
    const arvelle::AssetTableEntry& entry = arvelle::embedded_asset_parts().asset_table[state.range(0)];
    state.SetLabel(std::string(entry.key));
    std::size_t decoded = 0;
    std::size_t before = bench::allocation_count();
    for (auto _ : state) {
        auto bytes = store->asset_get(entry.key);
        // The total feeds SetBytesProcessed for a throughput figure. The result is dereferenced,
        // so every indexed key must decode.
        decoded += bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    report_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(decoded));
}
BENCHMARK(asset_get_bench)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

// A key that is not in the table (goal: under 100 ns, no allocation).
void asset_get_miss_bench(benchmark::State& state) {
    auto store = embedded_store();
    std::size_t before = bench::allocation_count();
    for (auto _ : state) {
        auto bytes = store->asset_get("/index.html");
        benchmark::DoNotOptimize(bytes);
    }
    report_allocations(state, before);
}
BENCHMARK(asset_get_miss_bench);

// Making the store from the compiled-in parts (goal: one allocation).
void make_asset_store_bench(benchmark::State& state) {
    std::size_t before = bench::allocation_count();
    for (auto _ : state) {
        // The store is made and destroyed within each iteration, so its destruction is timed along
        // with its making.
        auto store = embedded_store();
        benchmark::DoNotOptimize(store);
    }
    report_allocations(state, before);
}
BENCHMARK(make_asset_store_bench);

} // namespace
