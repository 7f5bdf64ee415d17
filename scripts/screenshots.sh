#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders every view in light and dark appearance to build/screenshots/*.png.
#   screenshots.sh            all scenes
#   screenshots.sh sidebar    only the scenes named
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELQUIST_SANITIZE=ON -DVELQUIST_WERROR=ON >/dev/null
fi
cmake --build "$build" --target velquist_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/screenshots/velquist_screenshots" --out build/screenshots "$@"
