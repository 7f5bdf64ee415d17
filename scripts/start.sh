#!/usr/bin/env bash
# Builds Velquist in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELQUIST_BUILD_TESTS=OFF -DVELQUIST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
if [ -x "$build/src/shell/velquist" ]; then
  exec "$build/src/shell/velquist" "$@"
fi
echo "The desktop program is not built yet; the libraries and velquist-mcp (when present) are in $build."
