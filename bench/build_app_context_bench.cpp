#include "context/build_app_context.hpp"

#include <benchmark/benchmark.h>

namespace {

// The whole compiled-in context, as context_builder_thread makes it once per start.
void build_app_context_bench(benchmark::State& state) {
    for (auto _ : state) {
        arvelle::AssetStoreParts parts = arvelle::embedded_asset_parts();
        toolkit::AppContext context =
            arvelle::build_app_context(parts.asset_table, parts.csp_hash_list, parts.csp_hash_map);
        benchmark::DoNotOptimize(context);
    }
}

BENCHMARK(build_app_context_bench)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
