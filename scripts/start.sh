#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Velquist in release mode, installs it into build/install (its
# application folder: bin/velquist, bin/velquist-mcp, the desktop entry and
# icon) and starts it from there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run

build=build/release
prefix="$PWD/build/install"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELQUIST_BUILD_TESTS=OFF -DVELQUIST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
cmake --install "$build" --prefix "$prefix" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  {
    echo "Velquist is built and installed in $prefix, but this shell has no graphical session"
    echo "(neither DISPLAY nor WAYLAND_DISPLAY is set), so its window cannot open here."
    echo "Run the same command from a terminal in a desktop session, or under a virtual display:"
    if ! command -v xvfb-run >/dev/null 2>&1; then
      echo "  apt-get install xvfb xauth"
    fi
    echo "  xvfb-run -a bash scripts/start.sh"
  } >&2
  exit 1
fi
exec "$prefix/bin/velquist" "$@"
