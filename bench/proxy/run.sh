#!/usr/bin/env bash
# The proxy benchmark: wrk on loopback, 10 s a run, against one origin of ours,
# directly, through our proxy (no cache layer) and through tinyproxy, for 1 KiB
# and 64 KiB replies with keep-alive.  Prints the table and, with --write,
# replaces the proxy section of bench/RESULTS.md.
#   bench/proxy/run.sh [--write] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
seconds=${1:-10}
build=${WENDRA_BENCH_BUILD:-$root/build-bench}
source "$root/bench/proxy/common.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache > "$work/cmake.log"
cmake --build "$build" -j"$(nproc)" --target navi_http_bench_proxy navi_http_bench_origin > "$work/build.log"

start_printing_port "$work/origin.port" "$build/Bin/navi_http_bench_origin" 2
origin=$port
start_printing_port "$work/proxy.port" "$build/Bin/navi_http_bench_proxy" "$work"
ours=$port
tiny=$(free_port)
cat > "$work/tinyproxy.conf" <<CONF
User nobody
Group nogroup
Port $tiny
Listen 127.0.0.1
Timeout 600
MaxClients 1024
LogLevel Critical
Allow 127.0.0.1
DisableViaHeader Yes
CONF
tinyproxy -d -c "$work/tinyproxy.conf" > "$work/tinyproxy.log" 2>&1 &
pids+=($!)
wait_listening "$tiny" tinyproxy

# run <port> <path> <absolute 0|1> <pid to measure> [close 0|1]: "<req/s> <CPU µs per request>"
run() {
  local t0 t1
  t0=$(cpu_ticks "$4")
  BENCH_TARGET="127.0.0.1:$origin" BENCH_PATH="$2" BENCH_ABSOLUTE="$3" BENCH_CLOSE="${5:-0}" \
    wrk -t2 -c32 -d"${seconds}s" -s "$root/bench/proxy/wrk_target.lua" "http://127.0.0.1:$1/" > "$work/wrk.out"
  t1=$(cpu_ticks "$4")
  grep -E 'Non-2xx|Socket errors' "$work/wrk.out" >&2 || true
  awk -v t=$((t1 - t0)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
    '/Requests\/sec:/ { printf "%s %.1f", $2, t * 1e6 / hz / ($2 * s) }' "$work/wrk.out"
}

table="| reply | direct req/s | our proxy req/s | tinyproxy req/s | ours / tinyproxy | ours / direct | CPU per request: ours / tinyproxy |
|---|---:|---:|---:|---:|---:|---:|"
# The last row opens a browser connection for every request: the accept path,
# with its look-up of the peer socket's owner, is paid once a request there.
for row in 1k:0 64k:0 1k:1; do
  size=${row%:*}
  close=${row#*:}
  read -r d _ <<< "$(run "$origin" "/$size" 0 "${pids[0]}" "$close")"
  read -r o oc <<< "$(run "$ours" "/$size" 1 "${pids[1]}" "$close")"
  read -r t tc <<< "$(run "$tiny" "/$size" 1 "${pids[2]}" "$close")"
  label="$(echo "${size%k}") KiB"
  [ "$close" = 1 ] && label="$label, a connection a request"
  table+=$'\n'"$(awk -v s="$label" -v d="$d" -v o="$o" -v t="$t" -v oc="$oc" -v tc="$tc" \
    'BEGIN { printf "| %s | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f µs / %.0f µs |", s, d, o, t, o/t, o/d, oc, tc }')"
done
echo "$table"

if [ "$write" = 1 ]; then
  {
    echo "## Local proxy (bench/proxy, scripts/bench)"
    echo
    echo "wrk -t2 -c32, ${seconds} s a run on loopback, keep-alive, browser-like requests (bench/proxy/wrk_target.lua),"
    echo "against our origin (bench/proxy/origin_main.cpp, 2 threads);"
    echo "our proxy: one proxy thread, direct targets, no cache layer, nothing recorded, release log preset;"
    echo "tinyproxy $(dpkg-query -W -f='${Version}' tinyproxy 2>/dev/null) with no Via header and critical logging only."
    echo "Machine: $(nproc) cores, shared with other work while it ran. Ratios compare requests per second"
    echo "of the same run; CPU per request is the proxy process's user and system time over the requests it served"
    echo "(ours runs on one thread, tinyproxy on one thread per connection)."
    echo
    echo "$table"
  } > "$work/section.md"
  replace_section "Local proxy (bench/proxy, scripts/bench)" "$work/section.md"
fi
