#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Local capture benchmark. Drives, with wrk and "Connection: close", a
# ~300-byte JSON POST with an X-GitHub-Event header at 64 and 256
# connections against:
#   - nginx returning the same 200 JSON on loopback (the HTTP ceiling);
#   - capture_harness with a slug that no app has (404 from memory);
#   - capture_harness with the app's slug (every 200 sent after its commit);
# and runs capture_sqlite_ceiling (the bare SQLite rate of the same writes,
# one row per transaction). Then, with capture_load, the reply latency of the
# same number of requests from the same number of clients against nginx and
# against the known slug. Prints the figures side by side. See bench/README.md.
#
#   bench/capture/run.sh [--duration SECONDS] [--build DIR] [--wrk-threads N] [--connections "64 256"]
#                        [--latency-requests N] [--harness PATH] [-- extra capture_harness options]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-release"
duration=10
wrk_threads=4
connections="64 256"
harness_options=()
harness_override=""
latency_requests=20000
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --wrk-threads) wrk_threads=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --harness) harness_override=$2; shift 2 ;;
    --latency-requests) latency_requests=$2; shift 2 ;;
    --) shift; harness_options=("$@"); break ;;
    *) echo "usage: $0 [--duration S] [--build DIR] [--wrk-threads N] [--connections \"64 256\"] [-- harness options]" >&2
       exit 2 ;;
  esac
done

for tool in wrk nginx cmake ninja; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

source "$root/bench/capture/harness.sh"
build_release capture_harness capture_sqlite_ceiling capture_load
harness="${harness_override:-$build/bench/capture/capture_harness}"
ceiling="$build/bench/capture/capture_sqlite_ceiling"
load="$build/bench/capture/capture_load"
make_work capture-bench

# --- the request ---------------------------------------------------------------
body='{"ref":"refs/heads/main","before":"6113728f27ae82c7b1a177c8d03f9e96e0adf246","after":"76ae82c7b1a177c8d03f9e96e0adf2466113728f","repository":{"id":1296269,"full_name":"octocat/Hello-World","private":false},"pusher":{"name":"octocat","email":"octocat@github.com"},"sender":{"login":"octocat","id":1}}'
cat >"$work/post.lua" <<EOF
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-GitHub-Event"] = "push"
wrk.headers["Connection"] = "close"
EOF

# --- helpers --------------------------------------------------------------------
port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if port_is_free "$port"; then echo "$port"; return; fi
  done
  echo "run.sh: no free port" >&2; exit 1
}

# wrk output -> "replies/s p99(ms) requests non2xx socket-errors"
run_wrk() {
  local conns=$1 url=$2 out=$3
  wrk -t "$wrk_threads" -c "$conns" -d "${duration}s" --latency -s "$work/post.lua" "$url" >"$out" 2>&1
  awk '
    /Requests\/sec:/ { rate = $2 }
    $1 == "99%" { v = $2; ms = v + 0
                  if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
                  p99 = ms }
    / requests in / { total = $1 }
    /Non-2xx or 3xx responses:/ { non2xx = $5 }
    /Socket errors:/ { gsub(",", ""); errors = $4 + $6 + $8 + $10 }
    END { printf "%.0f %.2f %d %d %d\n", rate, p99, total, non2xx + 0, errors + 0 }' "$out"
}

json_field() { grep -o "\"$2\":[-0-9.e+]*" <<<"$1" | head -1 | cut -d: -f2; }

# CPU seconds of the harness's ingest thread (the one that writes), from /proc.
ingest_cpu() {
  local total=0 task
  for task in /proc/"$harness_pid"/task/*; do
    if grep -q '^capture ingest' "$task/comm" 2>/dev/null; then
      total=$(awk -v t="$total" -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); print t + (f[12] + f[13]) / hz }' "$task/stat")
    fi
  done
  echo "$total"
}

# Stops the harness and waits until it has drained and written its summary
# (the last line of its log). Runs in this shell: only the parent can wait.
stop_harness() {
  harness_ingest_cpu=$(ingest_cpu)
  kill -TERM "$harness_pid"
  wait "$harness_pid" || true
}

# --- nginx: the HTTP ceiling ---------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location / {
      default_type application/json;
      return 200 '{"status":"received"}';
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr.log" &
pids+=($!)
for _ in $(seq 100); do port_is_free "$nginx_port" || break; sleep 0.05; done

declare -A acked
declare -A rate p99 total non2xx errors summary bare bare_range known_cpu bare_cpu latency
for c in $connections; do
  echo "wrk: nginx, $c connections ..."
  read -r rate[nginx$c] p99[nginx$c] total[nginx$c] non2xx[nginx$c] errors[nginx$c] \
    < <(run_wrk "$c" "http://127.0.0.1:$nginx_port/bench" "$work/wrk-nginx-$c.txt")

  echo "wrk: harness, slug no app has, $c connections ..."
  start_harness "unknown$c" -- "${harness_options[@]}"
  read -r rate[unknown$c] p99[unknown$c] total[unknown$c] non2xx[unknown$c] errors[unknown$c] \
    < <(run_wrk "$c" "http://127.0.0.1:$harness_port/nobody" "$work/wrk-unknown-$c.txt")
  stop_harness
  summary[unknown$c]=$(tail -n 1 "$work/unknown$c/harness.log")

  # The bare rate drifts with the machine; it is taken right before and right
  # after the stored run and averaged.
  echo "bare SQLite ceiling, $duration s ..."
  ceiling_before=$("$ceiling" --data "$work/ceiling-before$c" --slug bench --seconds "$duration")
  bare_before=$(json_field "$ceiling_before" rowsPerSecond)

  echo "wrk: harness, the app's slug, $c connections ..."
  start_harness "known$c" -- "${harness_options[@]}"
  read -r rate[known$c] p99[known$c] total[known$c] non2xx[known$c] errors[known$c] \
    < <(run_wrk "$c" "http://127.0.0.1:$harness_port/bench" "$work/wrk-known-$c.txt")
  stop_harness
  summary[known$c]=$(tail -n 1 "$work/known$c/harness.log")
  known_cpu[$c]=$harness_ingest_cpu

  echo "bare SQLite ceiling, $duration s ..."
  ceiling_after=$("$ceiling" --data "$work/ceiling-after$c" --slug bench --seconds "$duration")
  bare_after=$(json_field "$ceiling_after" rowsPerSecond)
  bare_cpu[$c]=$(awk -v a="$(json_field "$ceiling_before" cpuMicrosecondsPerRow)" -v b="$(json_field "$ceiling_after" cpuMicrosecondsPerRow)" 'BEGIN { printf "%.1f", (a + b) / 2 }')
  bare[$c]=$(awk -v a="$bare_before" -v b="$bare_after" 'BEGIN { printf "%.0f", (a + b) / 2 }')
  bare_range[$c]="$(awk -v a="$bare_before" -v b="$bare_after" 'BEGIN { printf "%.0f-%.0f", (a < b ? a : b), (a < b ? b : a) }')"

  echo "latency: $latency_requests requests from $c clients, nginx and the app's slug ..."
  latency[nginx$c]=$("$load" latency --port "$nginx_port" --requests "$latency_requests" --concurrent "$c" --slug bench)
  start_harness "latency$c" -- "${harness_options[@]}"
  latency[known$c]=$("$load" latency --port "$harness_port" --requests "$latency_requests" --concurrent "$c" --slug bench)
  stop_harness
done

# --- report -------------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

echo
echo "Local capture: wrk -t$wrk_threads, ${duration}s per run, Connection: close, ${#body}-byte JSON POST with X-GitHub-Event"
echo "harness: $(grep '^ready' "$work/known${connections##* }/harness.log" | sed 's/ database=.*//')"
echo
printf '%-42s' ""; for c in $connections; do printf '%-34s' "$c connections"; done; echo
printf '%-42s' "nginx replies/s, p99"
for c in $connections; do printf '%-34s' "${rate[nginx$c]}/s, ${p99[nginx$c]} ms"; done; echo
printf '%-42s' "unknown slug replies/s, p99"
for c in $connections; do printf '%-34s' "${rate[unknown$c]}/s, ${p99[unknown$c]} ms"; done; echo
printf '%-42s' "  ratio to nginx (target >= 0.9)"
for c in $connections; do printf '%-34s' "$(ratio "${rate[unknown$c]}" "${rate[nginx$c]}")"; done; echo
printf '%-42s' "  unknown slug accept pauses"
for c in $connections; do printf '%-34s' "$(json_field "${summary[unknown$c]}" acceptPauses)"; done; echo
printf '%-42s' "known slug replies/s, p99"
for c in $connections; do printf '%-34s' "${rate[known$c]}/s, ${p99[known$c]} ms"; done; echo
printf '%-42s' "known slug 200s/s (each after its commit)"
for c in $connections; do acked[$c]=$(awk -v t="${total[known$c]}" -v n="${non2xx[known$c]}" -v d="$duration" 'BEGIN { printf "%.0f", (t - n) / d }'); printf '%-34s' "${acked[$c]}/s"; done; echo
printf '%-42s' "known slug stored rows/s"
for c in $connections; do printf '%-34s' "$(json_field "${summary[known$c]}" storedRowsPerSecond | awk '{printf "%.0f", $1}')/s"; done; echo
printf '%-42s' "bare SQLite rows/s (before-after)"
for c in $connections; do printf '%-34s' "${bare[$c]}/s (${bare_range[$c]})"; done; echo
printf '%-42s' "  200s/s to bare SQLite (target >= 1.0)"
for c in $connections; do printf '%-34s' "$(ratio "${acked[$c]}" "${bare[$c]}")"; done; echo
printf '%-42s' "  stored rows/s to bare SQLite"
for c in $connections; do printf '%-34s' "$(ratio "$(json_field "${summary[known$c]}" storedRowsPerSecond)" "${bare[$c]}")"; done; echo
printf '%-42s' "  CPU µs per row: ingest thread / bare"
for c in $connections; do
  rows=$(json_field "${summary[known$c]}" rowsStored)
  printf '%-34s' "$(awk -v s="${known_cpu[$c]}" -v r="$rows" 'BEGIN { if (r > 0) printf "%.1f", s * 1e6 / r; else print "-" }') / ${bare_cpu[$c]}"
done; echo
printf '%-42s' "  ratio to bare SQLite by CPU"
for c in $connections; do
  rows=$(json_field "${summary[known$c]}" rowsStored)
  printf '%-34s' "$(awk -v s="${known_cpu[$c]}" -v r="$rows" -v b="${bare_cpu[$c]}" 'BEGIN { if (s > 0 && r > 0) printf "%.2f", b / (s * 1e6 / r); else print "-" }')"
done; echo
printf '%-42s' "peak memory, unknown / known slug"
for c in $connections; do
  printf '%-34s' "$(mib "$(json_field "${summary[unknown$c]}" peakRssKiB)") / $(mib "$(json_field "${summary[known$c]}" peakRssKiB)")"
done; echo
printf '%-42s' "peak pending ingests, accept pauses"
for c in $connections; do
  printf '%-34s' "$(json_field "${summary[known$c]}" peakPendingIngests), $(json_field "${summary[known$c]}" acceptPauses)"
done; echo
printf '%-42s' "200s sent / rows stored after drain"
for c in $connections; do
  sent=$(json_field "${summary[known$c]}" replies200)
  rows=$(json_field "${summary[known$c]}" rowsStored)
  verdict="equal"; [ "$sent" = "$rows" ] || verdict="LOST $((sent - rows))"
  printf '%-34s' "$sent / $rows ($verdict)"
done; echo
printf '%-42s' "  200s wrk read, drain time"
for c in $connections; do
  printf '%-34s' "$((total[known$c] - non2xx[known$c])), $(json_field "${summary[known$c]}" drainSeconds | awk '{printf "%.2f s", $1}')"
done; echo
printf '%-42s' "latency, $latency_requests requests: nginx"
for c in $connections; do
  l=${latency[nginx$c]}
  printf '%-34s' "p50 $(json_field "$l" p50ms) / p99 $(json_field "$l" p99ms) ms, $(json_field "$l" perSecond)/s"
done; echo
printf '%-42s' "  the app's slug (200 after commit)"
for c in $connections; do
  l=${latency[known$c]}
  printf '%-34s' "p50 $(json_field "$l" p50ms) / p99 $(json_field "$l" p99ms) ms, $(json_field "$l" perSecond)/s"
done; echo
printf '%-42s' "  replies 200 / no reply"
for c in $connections; do printf '%-34s' "$(json_field "${latency[known$c]}" replies200) / $(json_field "${latency[known$c]}" noReply)"; done; echo
printf '%-42s' "wrk socket errors nginx/unknown/known"
for c in $connections; do printf '%-34s' "${errors[nginx$c]}/${errors[unknown$c]}/${errors[known$c]}"; done; echo
