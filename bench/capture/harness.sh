# SPDX-License-Identifier: MIT
# Sourced by the capture benchmarks (run.sh, hostile.sh) once they have set
# root and build: the Release build, a work folder that goes on exit, and
# capture_harness started on a fresh data folder (its path in harness).

# build_release TARGET...: builds the targets in a Release tree without tests.
build_release() {
  echo "building Release binaries in $build ..."
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQUIST_BUILD_TESTS=OFF >/dev/null
  ninja -C "$build" "$@" >/dev/null
}

# make_work NAME: sets work to a new folder under /tmp; it and every process
# in pids go when the script exits.
make_work() {
  work=$(mktemp -d "/tmp/velquist-$1.XXXXXX")
  pids=()
  trap cleanup EXIT
}

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# start_harness NAME [prlimit args] -- harness options; sets harness_pid, harness_port.
# Its standard output (the ready line, then the summary) goes to $work/NAME/harness.log.
start_harness() {
  local name=$1; shift
  local limit=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do limit+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  mkdir -p "$work/$name"
  if [ ${#limit[@]} -gt 0 ]; then
    prlimit "${limit[@]}" "$harness" --port 0 --data "$work/$name/data" --slug bench "$@" >"$work/$name/harness.log" 2>"$work/$name/stderr.log" &
  else
    "$harness" --port 0 --data "$work/$name/data" --slug bench "$@" >"$work/$name/harness.log" 2>"$work/$name/stderr.log" &
  fi
  harness_pid=$!
  pids+=("$harness_pid")
  for _ in $(seq 200); do grep -q '^ready ' "$work/$name/harness.log" && break; sleep 0.05; done
  harness_port=$(grep -o 'ready port=[0-9]*' "$work/$name/harness.log" | cut -d= -f2)
  [ -n "$harness_port" ] || { cat "$work/$name/harness.log" "$work/$name/stderr.log" >&2; exit 1; }
}
