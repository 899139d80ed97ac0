# Shared by run.sh, cache_run.sh and compare_run.sh (sourced): a work folder, the servers'
# process list with their clean-up, and the helpers that start them and wait.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a program that prints its port first; sets $port.
start_printing_port() {
  local out=$1; shift
  "$@" > "$out" &
  pids+=($!)
  for _ in $(seq 100); do
    port=$(head -n1 "$out" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "no port from $*" >&2; exit 1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_listening <port> <name>: until something accepts on the port.
wait_listening() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1 ($2)" >&2; exit 1
}

# User plus system CPU ticks of a process so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# replace_section <heading> <file>: bench/RESULTS.md with the section that
# starts at a "## " line beginning with <heading> (up to the next "## ") replaced by
# the text of <file>, put at the end.  Trailing blank lines of what stays are
# dropped; one blank line comes before the section.
replace_section() {
  local results="$root/bench/RESULTS.md"
  touch "$results"
  awk -v h="## $1" 'index($0, h) == 1 {skip=1; next} /^## / {skip=0} skip {next}
       $0 == "" {blank++; next} {for (; blank > 0; blank--) print ""; print}' "$results" > "$work/results.md"
  {
    cat "$work/results.md"
    [ -s "$work/results.md" ] && echo
    cat "$2"
  } > "$results"
  echo "written: $results"
}

# build_servers: the Release build of the servers the proxy benchmarks run, in $build.
build_servers() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache > "$work/cmake.log"
  cmake --build "$build" -j4 --target navi_http_bench_cache_proxy navi_http_bench_proxy navi_http_bench_origin \
    > "$work/build.log"
}

# pick_cpus: the servers share core 1 (one of them is loaded at a time); the
# origin (two threads) and wrk get cores of their own where there are enough.
pick_cpus() {
  server_cpu=1
  if [ "$(nproc)" -ge 6 ]; then
    origin_cpu=2,3
    wrk_cpu=4,5
  else
    origin_cpu=0-$(($(nproc) - 1))
    wrk_cpu=$origin_cpu
  fi
}
