#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, then end-to-end tests in real windows under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
# End-to-end cases share 127.0.0.1:3000 and hold a lock for it, so they run one at a time.
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
