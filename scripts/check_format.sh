#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.h' '*.cpp')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/velquist-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/velquist-format.$$ | cut -d: -f1 | sort -u | sed 's/^/format: /'
  rm -f /tmp/velquist-format.$$
  echo "format: run 'clang-format -i' on the files above" >&2
  exit 1
fi
rm -f /tmp/velquist-format.$$
