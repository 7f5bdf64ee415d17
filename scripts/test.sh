#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the formatting, builds everything with warnings as errors under
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs every test.
# Exits non-zero on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_format.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELQUIST_SANITIZE=ON -DVELQUIST_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
