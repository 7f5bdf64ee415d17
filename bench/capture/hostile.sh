#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Capture under hostile and heavy load: the cases wrk can't make, each against
# a fresh capture_harness (bench/README.md):
#   idle      N idle connections held open at a descriptor limit of L while a
#             normal client sends 20 POSTs one after another (1100 at 1024, 20100 at 20000);
#   uploads   60 concurrent 10 MiB POSTs; the harness's peak memory (VmHWM);
#   large     one client's sequential 10 MiB POSTs against a plain program that reads
#             each body and inserts it in one SQLite transaction before its reply;
#   stopped   three waves of 300 POSTs at once for an app whose local service never
#             answers (each forward waits out its 10 s limit);
#   slow      64 slow senders (10 MB announced, a byte every 20 s) held open while a
#             normal client sends 20 POSTs of 1 KB one after another.
#
#   bench/capture/hostile.sh [--build DIR] [--cases "idle uploads large stopped slow"]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
cases="idle uploads large stopped slow"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--cases \"idle uploads large stopped slow\"]" >&2; exit 2 ;;
  esac
done
source "$root/bench/capture/harness.sh"
if [ ! -x "$build/bench/capture/capture_harness" ] || [ ! -x "$build/bench/capture/capture_load" ] \
   || [ ! -x "$build/bench/capture/capture_sqlite_ceiling" ]; then
  build_release capture_harness capture_load capture_sqlite_ceiling
fi
harness="${HARNESS:-$build/bench/capture/capture_harness}"
load="$build/bench/capture/capture_load"
ceiling="$build/bench/capture/capture_sqlite_ceiling"
make_work capture-hostile

# Peak memory from /proc (any harness version), then SIGTERM and the summary.
stop_harness() {
  local name=$1
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$harness_pid/status")
  kill -TERM "$harness_pid"
  wait "$harness_pid" || true
  summary=$(tail -n 1 "$work/$name/harness.log")
  accept_logs=$(grep -c 'accept:' "$work/$name/stderr.log" || true)
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

for c in $cases; do
  case "$c" in
    idle)
      for pair in "1100 1024" "20100 20000"; do
        set -- $pair
        start_harness "idle$1" --nofile="$2:$2" --
        # Held by two processes, so no client runs out of descriptors itself.
        holders=()
        for half in $(( $1 / 2 )) $(( $1 - $1 / 2 )); do
          "$load" hold --port "$harness_port" --idle "$half" >>"$work/idle$1/held.log" &
          holders+=($!); pids+=($!)
        done
        for _ in $(seq 1200); do [ "$(grep -c '^held' "$work/idle$1/held.log" 2>/dev/null)" = 2 ] && break; sleep 0.1; done
        sleep 1
        result=$("$load" idle --port "$harness_port" --idle 0 --requests 20 --timeout-ms 2000)
        kill "${holders[@]}" 2>/dev/null || true
        stop_harness "idle$1"
        echo "idle $1 at a limit of $2: held $(awk '{ n += $2 } END { print n }' "$work/idle$1/held.log"), $result harness: peak $(mib "$hwm"), accept log lines $accept_logs"
        echo "  $summary"
      done ;;
    uploads)
      start_harness uploads --
      result=$("$load" uploads --port "$harness_port" --concurrent 60 --size 10485760)
      stop_harness uploads
      echo "uploads 60 x 10 MiB: $result harness peak $(mib "$hwm")"
      echo "  $summary" ;;
    large)
      # The plain program's database: the same schema and app, made by the ceiling program.
      "$ceiling" --data "$work/plain" --slug bench --seconds 0 >/dev/null
      start_harness large --
      result=$("$load" large --port "$harness_port" --count 10 --size 10485760 \
        --plain-database "$work/plain/org.velquist.Velquist/velquist.sqlite")
      stop_harness large
      echo "large sequential 10 MiB: $result harness peak $(mib "$hwm")"
      echo "  $summary" ;;
    stopped)
      "$load" silent >"$work/silent.log" &
      pids+=($!)
      for _ in $(seq 100); do grep -q '^silent ' "$work/silent.log" && break; sleep 0.05; done
      silent_port=$(grep -o 'port=[0-9]*' "$work/silent.log" | cut -d= -f2)
      start_harness stopped --
      # Set on the row, so any harness version forwards every capture there.
      sqlite3 "$work/stopped/data/org.velquist.Velquist/velquist.sqlite" \
        "PRAGMA busy_timeout = 5000; UPDATE app SET localUrl = 'http://127.0.0.1:$silent_port/hook', isForwardingEnabled = 1 WHERE slug = 'bench';" >/dev/null
      result=$("$load" burst --port "$harness_port" --requests 300 --waves 3)
      stop_harness stopped
      echo "stopped local service, 3 x 300 at once: $result harness peak $(mib "$hwm")"
      echo "  $summary" ;;
    slow)
      start_harness slow --
      result=$("$load" slow --port "$harness_port" --concurrent 64 --requests 20 --timeout-ms 10000)
      stop_harness slow
      echo "slow senders, 64 held open, 20 POSTs of 1 KB: $result harness peak $(mib "$hwm")"
      echo "  $summary" ;;
    *) echo "hostile.sh: unknown case $c" >&2; exit 2 ;;
  esac
done
