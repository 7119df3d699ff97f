/*
 * Times the building of the whole app context from the embedded asset parts. Its settings and
 * permission-authority parts are timed separately, to show which part dominates. Each benchmark
 * runs ten repetitions and reports only aggregates over them, such as mean and median, in
 * microseconds.
 */
#include "context/app_settings.hpp"
#include "context/build_app_context.hpp"
#include "context/permission_tables.hpp"

#include <benchmark/benchmark.h>

namespace {

// The whole compiled-in context, as context_builder_thread makes it once per start.
void build_app_context_bench(benchmark::State& state) {
    for (auto _ : state) {
        // The parts are fetched inside the loop, so their cost is part of the figure.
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

// Its parts, to tell where the time goes.
void make_app_settings_bench(benchmark::State& state) {
    for (auto _ : state) {
        toolkit::AppSettings settings = arvelle::make_app_settings();
        benchmark::DoNotOptimize(settings);
    }
}

void build_permission_authority_bench(benchmark::State& state) {
    for (auto _ : state) {
        // Building the authority on its own shows its share of the whole context's time.
        toolkit::RuntimeAuthority authority = arvelle::build_permission_authority();
        benchmark::DoNotOptimize(authority);
    }
}

BENCHMARK(make_app_settings_bench)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(build_permission_authority_bench)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
