#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders every view in light and dark appearance to build/screenshots/*.png.
#   screenshots.sh            all scenes
#   screenshots.sh sidebar    only the scenes named
#   screenshots.sh --program  the real program's main and settings windows,
#                             run under a virtual X display on a private
#                             session bus (program_*.png)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELQUIST_SANITIZE=ON -DVELQUIST_WERROR=ON >/dev/null
fi
tool="$build/tests/screenshots/velquist_screenshots"
if [ "${1:-}" = "--program" ]; then
  cmake --build "$build" --target velquist_screenshots velquist
  exec dbus-run-session --config-file=tests/support/session_bus.conf -- xvfb-run -a -s "-screen 0 1440x900x24" env QT_QPA_PLATFORM=xcb \
    "$tool" --out build/screenshots --program "$build/src/app/velquist"
fi
cmake --build "$build" --target velquist_screenshots
QT_QPA_PLATFORM=offscreen "$tool" --out build/screenshots "$@"
