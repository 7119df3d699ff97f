#!/usr/bin/env bash
# Builds every target with clang, warnings as errors as with g++, so that the code keeps building with both
# compilers Debian ships. Runs nothing: the tests run on the g++ build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build-clang
