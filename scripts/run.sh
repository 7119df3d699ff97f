#!/usr/bin/env bash
# Builds the app and starts it; under a private Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build arvelle

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec ./build/arvelle
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/arvelle
