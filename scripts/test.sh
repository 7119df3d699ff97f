#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, then end-to-end tests in real windows under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
# Each end-to-end case has 127.0.0.1:3000 to itself in a private network namespace, so all cases run in
# parallel; only where the system allows no namespaces do they take turns.
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
