#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time (default 60 s).
# Usage: fuzz/run.sh [seconds] [build directory]
set -eu

seconds="${1:-60}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${2:-$source_dir/build-fuzz}"

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DARVELLE_FUZZ=ON -DARVELLE_BUILD_TESTS=OFF -DARVELLE_BUILD_BENCH=OFF >/dev/null
ninja -C "$build_dir" bridge_message_fuzz

# Work on a copy of the seeds so that a run never writes into the source tree.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$source_dir/fuzz/corpus/"* "$work/"
cd "$build_dir"
"$build_dir/fuzz/bridge_message_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 "$work"
