#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders every view in light and dark appearance to build/screenshots/*.png.
#   screenshots.sh            all scenes
#   screenshots.sh sidebar    only the scenes named
#   screenshots.sh --program  what a user sees on real displays of 1280 x 720:
#                             the real program's main and settings windows
#                             under a virtual X display with openbox and a
#                             private session bus (program_*.png); the main
#                             window with a sheet and with a context menu,
#                             taken from the X root window as xwd and import
#                             read it, with no compositor (desktop_x11_*.png),
#                             and from weston's screen on Wayland
#                             (desktop_wayland_*.png, when weston is installed)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/test
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELQUIST_SANITIZE=ON -DVELQUIST_WERROR=ON >/dev/null
fi
tool="$build/tests/screenshots/velquist_screenshots"
if [ "${1:-}" != "--program" ]; then
  cmake --build "$build" --target velquist_screenshots
  QT_QPA_PLATFORM=offscreen "$tool" --out build/screenshots "$@"
  exit
fi

cmake --build "$build" --target velquist_screenshots velquist
bus=(dbus-run-session --config-file=tests/support/session_bus.conf --)
x11=(xvfb-run -a -s "-screen 0 1280x720x24" env QT_QPA_PLATFORM=xcb)
"${bus[@]}" "${x11[@]}" "$tool" --out build/screenshots --program "$build/src/app/velquist"
"${bus[@]}" "${x11[@]}" "$tool" --out build/screenshots --desktop x11

if ! command -v weston >/dev/null; then
  echo "screenshots: weston is not installed (scripts/setup.sh installs it): no Wayland pictures" >&2
  exit
fi
# weston on no real output, drawing with pixman; --debug allows its
# screenshooter. Its socket and the clients' lie in a runtime folder of their own.
runtime=$(mktemp -d)
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --width=1280 --height=720 \
  --socket=velquist-shots --idle-time=0 --debug --log="$runtime/weston.log" &
weston=$!
for _ in $(seq 50); do
  [ -S "$runtime/velquist-shots" ] && break
  sleep 0.1
done
"${bus[@]}" env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=velquist-shots QT_QPA_PLATFORM=wayland \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" "$tool" --out build/screenshots --desktop wayland
