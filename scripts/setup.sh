#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian package that building, running and testing Velquist
# needs. Does nothing when they are all present already.
#   setup.sh          everything, tests and benchmarks included
#   setup.sh --run    only what building and running the programs needs
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qcoro-qt6-dev qtkeychain-qt6-dev
  libsecret-1-0 libsqlite3-dev rapidjson-dev libicu-dev
  # TOML reader for the Codex agent configuration.
  libtomlplusplus-dev
  # HTTP client for forwards and replays: sends exactly the header fields
  # given, where Qt's network access adds its own.
  libcurl4-openssl-dev
  adwaita-icon-theme
  # The desktop program on X11 and Wayland sessions.
  qt6-qpa-plugins qt6-wayland
)
with_test_tools=true
if [ "${1:-}" = "--run" ]; then
  with_test_tools=false
else
  # Tests and benchmarks: the sqlite3 shell, curl as a real client, a private
  # session bus with a secret store (and gdbus to wait for it), wrk and nginx for the capture benchmark,
  # Unicode's grapheme break test data, nlohmann's JSON reader for the JSON
  # benchmark's comparison, DejaVu fonts so GUI tests and screenshots look
  # the same everywhere, an X server (Xvfb) with xdotool for the tray test and
  # the real program, openbox as a real window manager for the tests of where
  # windows open, weston (headless) for the screenshot script's pictures of a
  # Wayland desktop, and desktop-file-validate and appstreamcli for its desktop
  # entry and AppStream metadata. Noto fonts and a notification daemon are
  # what ordinary desktops have installed: the tests must pass beside them.
  packages+=(clang-format sqlite3 curl dbus-daemon dbus-bin gnome-keyring libglib2.0-bin wrk nginx-light unicode-data nlohmann-json3-dev
             fonts-dejavu-core xvfb xauth x11-utils xdotool openbox weston desktop-file-utils appstream
             fonts-noto-core fonts-noto-mono dunst)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if $with_test_tools && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The official MCP SDK client that tests/interop drives velquist-mcp with
# (pinned by its package-lock.json); installed once, kept out of git.
interop="$(cd "$(dirname "$0")/.." && pwd)/tests/interop"
if $with_test_tools && [ ! -d "$interop/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "setup: installing the MCP SDK client for tests/interop"
  (cd "$interop" && npm ci --no-audit --no-fund --loglevel=error)
fi
