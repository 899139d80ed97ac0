#!/usr/bin/env bash
# Our proxy beside the same programs of another build (an earlier commit built
# in a worktree of its own), in one run: the relay without a cache (1 KiB),
# memory-cache hits (1 KiB, 64 KiB), file-cache hits (1 KiB), and through the
# game pages' own chain (cache_proxy_main.cpp "chain": local files, memory and
# file cache) an uncached miss (1 KiB from the origin, relayed past every layer)
# and a request for the local domain answered from its local file (1 KiB).  Each server
# is pinned to one core (core 1, one loaded at a time), the origin and wrk to
# others; wrk -t2 -c64 with keep-alive and browser-like requests
# (wrk_target.lua), on loopback.  Each round runs every case on both builds,
# the order of the two builds alternating from round to round; the table gives
# the median of the rounds' req/s ratios (this build over the other) with their
# lowest and highest, and the count of rounds this build was slower.  Then each
# server of both builds once more under callgrind for <callgrind seconds> of
# load from one connection (a request at a time, so that how many requests
# one wake-up finds does not vary with the machine's load), collecting only
# while the load runs (not the start-up): instructions per request are the
# collected instructions over the requests wrk completed.  Prints the table and, with --write, replaces its section of
# bench/RESULTS.md.  WENDRA_BENCH_CASES="relay1k mem1k ..." runs only those cases;
# WENDRA_BENCH_PROFILE=<folder> keeps the callgrind recordings there
# (cg-<new|old>-<case>.out, for callgrind_annotate).
#   bench/proxy/compare_run.sh [--write] <other build> [seconds] [rounds] [callgrind seconds]
# The other build needs navi_http_bench_proxy, navi_http_bench_cache_proxy and
# navi_http_bench_origin in its Bin/ (Release, as this one); its cache proxy must
# know the kinds this one runs (build it from this tree's bench/proxy sources
# where the earlier commit's lack "chain").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
other=$(cd "${1:?usage: compare_run.sh [--write] <other build> [seconds] [rounds] [callgrind seconds]}" && pwd)
seconds=${2:-5}
rounds=${3:-6}
cg_seconds=${4:-10}
build=${WENDRA_BENCH_BUILD:-$root/build-bench}
source "$root/bench/proxy/common.sh"

for tool in wrk taskset valgrind callgrind_control; do
  command -v "$tool" > /dev/null || { echo "$tool missing" >&2; exit 1; }
done

rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')
other_rev=$(git -C "$other/.." rev-parse --short HEAD 2>/dev/null || echo '?')
build_servers
pick_cpus

start_printing_port "$work/origin.port" taskset -c "$origin_cpu" "$build/Bin/navi_http_bench_origin" 2
origin=$port

# start_server <build> <case> [wrapper...]: starts that build's server for the
# case (relay or a cache kind); sets $port and $server_pid.
start_server() {
  local b=$1 kind=$2 dir
  shift 2
  dir=$(mktemp -d -p "$work")
  mkdir -p "$dir/cache" "$dir/logs"
  case $kind in
    relay) "$@" "$b/Bin/navi_http_bench_proxy" "$dir/logs" > "$dir/port" & ;;
    chain) "$@" "$b/Bin/navi_http_bench_cache_proxy" chain "$dir/cache" "$dir/logs" > "$dir/port" & ;;
    *) "$@" "$b/Bin/navi_http_bench_cache_proxy" "$kind" "$dir/cache" "$dir/logs" > "$dir/port" & ;;
  esac
  server_pid=$!
  pids+=("$server_pid")
  # Under callgrind the start takes a while: up to a minute.
  port=""
  for _ in $(seq 600); do
    port=$(head -n1 "$dir/port" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "no port from $b $kind" >&2; exit 1; }
  wait_listening "$port" "$b $kind"
}

stop_server() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The host a case's requests name: the origin, or the chain's local domain.
target_of() { [ "$1" = local1k ] && echo wendra.local || echo "127.0.0.1:$origin"; }

# load <port> <path> <seconds> [threads connections [target]]: wrk's requests per
# second and requests done.
load() {
  BENCH_TARGET="${6:-127.0.0.1:$origin}" BENCH_PATH="$2" BENCH_ABSOLUTE=1 \
    taskset -c "$wrk_cpu" wrk -t"${4:-2}" -c"${5:-64}" -d"${3}s" -s "$root/bench/proxy/wrk_target.lua" \
    "http://127.0.0.1:$1/" > "$work/wrk.out"
  grep -E 'Non-2xx|Socket errors' "$work/wrk.out" >&2 || true
  awk '/Requests\/sec:/ { rps = $2 } / requests in / { n = $1 } END { print rps, n }' "$work/wrk.out"
}

# warm <port> <path> [target]
warm() {
  for _ in 1 2 3; do
    curl -s -o /dev/null --proxy "http://127.0.0.1:$1" "http://${3:-127.0.0.1:$origin}$2"
  done
}

# The cases: name, server kind, path.
cases=()
for c in "relay1k relay /1k" "mem1k mem /1k" "mem64k mem /64k" "file1k file /1k" "miss1k chain /1k" \
  "local1k chain /1k"; do
  [ -z "${WENDRA_BENCH_CASES:-}" ] || [[ " $WENDRA_BENCH_CASES " == *" ${c%% *} "* ]] && cases+=("$c")
done
declare -A ratios slower
for c in "${cases[@]}"; do
  read -r name _ _ <<< "$c"
  ratios[$name]=""
  slower[$name]=0
done

# One server per build and case for all rounds: the same warm cache throughout.
declare -A ports spids
for c in "${cases[@]}"; do
  read -r name kind path <<< "$c"
  for side in new old; do
    b=$build
    [ "$side" = old ] && b=$other
    start_server "$b" "$kind" taskset -c "$server_cpu"
    ports[$side-$name]=$port
    spids[$side-$name]=$server_pid
    [ "$kind" = relay ] || warm "$port" "$path" "$(target_of "$name")"
  done
done

for r in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r name kind path <<< "$c"
    order="new old"
    [ $((r % 2)) -eq 0 ] && order="old new"
    declare -A rps=()
    for side in $order; do
      read -r v _ <<< "$(load "${ports[$side-$name]}" "$path" "$seconds" 2 64 "$(target_of "$name")")"
      rps[$side]=$v
    done
    ratio=$(awk -v n="${rps[new]}" -v o="${rps[old]}" 'BEGIN { printf "%.4f", n / o }')
    echo "round $r $name: new ${rps[new]} old ${rps[old]} ratio $ratio" >&2
    ratios[$name]+="$ratio "
    awk -v x="$ratio" 'BEGIN { exit !(x < 1) }' && slower[$name]=$((slower[$name] + 1))
  done
done
for key in "${!spids[@]}"; do stop_server "${spids[$key]}"; done

# Instructions per request under callgrind (both builds, one after the other).
declare -A ipr
for c in "${cases[@]}"; do
  read -r name kind path <<< "$c"
  for side in new old; do
    b=$build
    [ "$side" = old ] && b=$other
    out="$work/cg-$side-$name.out"
    start_server "$b" "$kind" taskset -c "$server_cpu" valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$out" --dump-line=no
    [ "$kind" = relay ] || warm "$port" "$path" "$(target_of "$name")"
    callgrind_control -i on "$server_pid" > /dev/null
    read -r _ done_requests <<< "$(load "$port" "$path" "$cg_seconds" 1 1 "$(target_of "$name")")"
    callgrind_control -i off "$server_pid" > /dev/null
    stop_server "$server_pid"
    [ -z "${WENDRA_BENCH_PROFILE:-}" ] || cp "$out" "$WENDRA_BENCH_PROFILE/"
    total=$(awk '/^totals:/ { print $2; exit }' "$out")
    ipr[$side-$name]=$(awk -v t="$total" -v n="$done_requests" 'BEGIN { printf "%.0f", t / n }')
    echo "callgrind $side $name: $total instructions, $done_requests requests" >&2
  done
done

table="| case | req/s ratio, this build / other: median (lowest-highest) | rounds slower | instructions per request: this build / other | instructions, this build / other |
|---|---:|---:|---:|---:|"
for c in "${cases[@]}"; do
  read -r name kind path <<< "$c"
  label=$(case $name in relay1k) echo "relay 1 KiB" ;; mem1k) echo "memory hit 1 KiB" ;;
    mem64k) echo "memory hit 64 KiB" ;; file1k) echo "file hit 1 KiB" ;;
    miss1k) echo "game chain, uncached miss 1 KiB" ;; local1k) echo "game chain, local domain 1 KiB" ;; esac)
  stats=$(echo "${ratios[$name]}" | tr ' ' '\n' | grep -v '^$' | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
      printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }')
  iratio=$(awk -v n="${ipr[new-$name]}" -v o="${ipr[old-$name]}" 'BEGIN { printf "%.3f", n / o }')
  table+=$'\n'"| $label | $stats | ${slower[$name]} of $rounds | ${ipr[new-$name]} / ${ipr[old-$name]} | $iratio |"
done
echo "$table"

if [ "$write" = 1 ]; then
  {
    echo "## Local proxy beside an earlier build (bench/proxy/compare_run.sh)"
    echo
    echo "This build ($rev) beside $other_rev, measured in the same run: each server on one core, wrk -t2 -c64,"
    echo "keep-alive, browser-like requests, ${seconds} s a run, ${rounds} rounds with the order of the builds alternating;"
    echo "our relay without a cache, our memory- and file-cache hits, and through the game pages' own chain (local"
    echo "files for wendra.local, memory, file cache) an uncached miss and a local-domain request"
    echo "(bench/proxy/cache_proxy_main.cpp), Release builds of both.  Instructions per request: callgrind over"
    echo "${cg_seconds} s of load from one keep-alive connection (a request at a time; start-up not collected),"
    echo "instructions over the requests served.  Machine: $(nproc) cores, shared with other builds and tests while"
    echo "it ran, so the req/s ratios spread; the instruction counts do not depend on the load."
    echo
    echo "$table"
  } > "$work/section.md"
  replace_section "Local proxy beside an earlier build" "$work/section.md"
fi
