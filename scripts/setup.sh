#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velquist
# needs. Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-websockets-dev qcoro-qt6-dev qtkeychain-qt6-dev
  libsecret-1-0 dbus-daemon dbus-bin gnome-keyring
  libsqlite3-dev sqlite3
  curl wrk nginx-light
)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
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
if [ ! -d "$interop/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "setup: installing the MCP SDK client for tests/interop"
  (cd "$interop" && npm ci --no-audit --no-fund --loglevel=error)
fi
