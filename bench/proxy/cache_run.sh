#!/usr/bin/env bash
# One core each, side by side: our proxy's warm cache hits (memory cache and
# file cache) beside nginx proxy_cache (one worker) and Squid (one process,
# memory and ufs disk cache), and our relay without a cache beside nginx
# proxy_pass without a cache, for 1 KiB and 64 KiB replies of one origin; and
# our memory hits at 512 connections beside 64.  Every server is pinned to one
# core (taskset), the origin and wrk to others; wrk -t2 -c64 (or -c512) with
# keep-alive and browser-like requests (wrk_target.lua), on loopback.  Three
# rounds, each running every case once in turn, so a change of the machine's
# load falls on all of them; the table gives medians of the rounds: the ratio
# of requests per second against the peer of the same round, and CPU
# microseconds per request (the server process's user and system time over the
# requests it served; nginx: its worker).  The origin's CPU time during the hit
# runs shows whether they were all served from the caches.  Prints the table
# and, with --write, replaces its section of bench/RESULTS.md.  With
# WENDRA_BENCH_PROFILE=<folder>, one more run of each of our cases afterwards
# under `perf record -g` leaves <case>.perf and a flat report <case>.txt there.
#   bench/proxy/cache_run.sh [--write] [seconds] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
seconds=${1:-5}
rounds=${2:-3}
build=${WENDRA_BENCH_BUILD:-$root/build-bench}
profile=${WENDRA_BENCH_PROFILE:-}
source "$root/bench/proxy/common.sh"
chmod 755 "$work"  # Squid and nginx workers run as other users when we are root

for tool in squid nginx wrk curl taskset; do
  command -v "$tool" > /dev/null || { echo "$tool missing: scripts/bench-deps lists it" >&2; exit 1; }
done
[ -z "$profile" ] || command -v perf > /dev/null || { echo "perf missing (linux-perf)" >&2; exit 1; }

# The tree as built, named before the build (others may commit while the run goes on).
rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')
build_servers
pick_cpus
pin=(taskset -c "$server_cpu")

start_printing_port "$work/origin.port" taskset -c "$origin_cpu" "$build/Bin/navi_http_bench_origin" 2
origin=$port
origin_pid=${pids[-1]}

mkdir -p "$work/ours-file" "$work/logs"
start_printing_port "$work/ours-mem.port" "${pin[@]}" "$build/Bin/navi_http_bench_cache_proxy" mem "$work/ours-mem" "$work/logs"
ours_mem=$port ours_mem_pid=${pids[-1]}
start_printing_port "$work/ours-file.port" "${pin[@]}" "$build/Bin/navi_http_bench_cache_proxy" file "$work/ours-file" "$work/logs"
ours_file=$port ours_file_pid=${pids[-1]}
start_printing_port "$work/ours-relay.port" "${pin[@]}" "$build/Bin/navi_http_bench_proxy" "$work/logs"
ours_relay=$port ours_relay_pid=${pids[-1]}

# Squid, one process (-N, no workers, no helpers).  $1: name, $2: "mem" or "file".
start_squid() {
  local dir="$work/$1" p
  p=$(free_port)
  mkdir -p "$dir"
  {
    echo "http_port 127.0.0.1:$p"
    [ "$(id -u)" -eq 0 ] && echo "cache_effective_user proxy"
    echo "pid_filename $dir/squid.pid"
    echo "cache_log $dir/cache.log"
    echo "access_log none"
    echo "cache_store_log none"
    echo "coredump_dir $dir"
    echo "logfile_rotate 0"
    echo "pinger_enable off"
    echo "shutdown_lifetime 0 seconds"
    echo "via off"
    echo "forwarded_for delete"
    echo "max_filedescriptors 4096"
    echo "http_access allow localhost"
    echo "http_access deny all"
    # The origin sends no validators or expiry: fresh for an hour.
    echo "refresh_pattern . 60 100% 60"
    if [ "$2" = mem ]; then
      echo "cache_mem 256 MB"
      echo "maximum_object_size_in_memory 1 MB"
    else
      echo "cache_mem 0 MB"
      echo "cache_dir ufs $dir/cache 256 16 256"
      echo "maximum_object_size 4 MB"
    fi
  } > "$dir/squid.conf"
  [ "$(id -u)" -eq 0 ] && chown -R proxy "$dir"
  if [ "$2" = file ]; then
    squid -N -z -f "$dir/squid.conf" > "$dir/init.log" 2>&1
  fi
  "${pin[@]}" squid -N -f "$dir/squid.conf" > "$dir/run.log" 2>&1 &
  pids+=($!)
  wait_listening "$p" "squid $1"
  port=$p
}
start_squid squid-mem mem
squid_mem=$port squid_mem_pid=${pids[-1]}
start_squid squid-file file
squid_file=$port squid_file_pid=${pids[-1]}

# nginx: a master and one worker serving two ports: proxy_cache in files, and
# proxy_pass without a cache; keep-alive to the origin on both.
nginx_cache=$(free_port)
nginx_pass=$(free_port)
mkdir -p "$work/nginx/cache" "$work/nginx/temp"
chmod 777 "$work/nginx/cache" "$work/nginx/temp"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
worker_rlimit_nofile 4096;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log error;
events { worker_connections 2048; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  proxy_cache_path $work/nginx/cache levels=1:2 keys_zone=bench:10m max_size=1g inactive=60m use_temp_path=off;
  upstream origin { server 127.0.0.1:$origin; keepalive 512; }
  server {
    listen 127.0.0.1:$nginx_cache;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache bench;
      proxy_cache_valid 200 60m;
      add_header X-Cache-Status \$upstream_cache_status;
    }
  }
  server {
    listen 127.0.0.1:$nginx_pass;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
"${pin[@]}" nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" > "$work/nginx/run.log" 2>&1 &
pids+=($!)
nginx_master=${pids[-1]}
wait_listening "$nginx_cache" nginx
wait_listening "$nginx_pass" nginx
nginx_pid=$(pgrep -P "$nginx_master" | head -n1)

# Warms a cache: a few requests one after the other, then the cache status
# Squid and nginx report for the last one.  $1 port, $2 path, $3 absolute form.
warm() {
  local url="http://127.0.0.1:$1$2" proxy=()
  if [ "$3" = 1 ]; then url="http://127.0.0.1:$origin$2"; proxy=(--proxy "http://127.0.0.1:$1"); fi
  for _ in 1 2 3; do
    curl -s -o /dev/null -D "$work/warm.head" "${proxy[@]}" "$url"
  done
  grep -iE '^(x-cache|x-cache-status):' "$work/warm.head" | tr -d '\r' | tr '\n' ' ' >&2 || true
}

# run <port> <path> <absolute 0|1> <pid to measure> <connections>:
# "<req/s> <CPU µs per request> <origin CPU ms during the run>"
run() {
  local t0 t1 o0 o1
  t0=$(cpu_ticks "$4")
  o0=$(cpu_ticks "$origin_pid")
  BENCH_TARGET="127.0.0.1:$origin" BENCH_PATH="$2" BENCH_ABSOLUTE="$3" \
    taskset -c "$wrk_cpu" wrk -t2 -c"$5" -d"${seconds}s" -s "$root/bench/proxy/wrk_target.lua" \
    "http://127.0.0.1:$1/" > "$work/wrk.out"
  t1=$(cpu_ticks "$4")
  o1=$(cpu_ticks "$origin_pid")
  grep -E 'Non-2xx|Socket errors' "$work/wrk.out" >&2 || true
  awk -v t=$((t1 - t0)) -v o=$((o1 - o0)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
    '/Requests\/sec:/ { printf "%s %.1f %.0f", $2, t * 1e6 / hz / ($2 * s), o * 1e3 / hz }' "$work/wrk.out"
}

# The cases: name, port, path, absolute form, measured pid, connections, warmed (a cache).
cases=(
  "mem1k $ours_mem /1k 1 $ours_mem_pid 64 1"
  "mem64k $ours_mem /64k 1 $ours_mem_pid 64 1"
  "mem1k-512 $ours_mem /1k 1 $ours_mem_pid 512 1"
  "file1k $ours_file /1k 1 $ours_file_pid 64 1"
  "file64k $ours_file /64k 1 $ours_file_pid 64 1"
  "relay1k $ours_relay /1k 1 $ours_relay_pid 64 0"
  "relay64k $ours_relay /64k 1 $ours_relay_pid 64 0"
  "nginx-cache1k $nginx_cache /1k 0 $nginx_pid 64 1"
  "nginx-cache64k $nginx_cache /64k 0 $nginx_pid 64 1"
  "nginx-pass1k $nginx_pass /1k 0 $nginx_pid 64 0"
  "nginx-pass64k $nginx_pass /64k 0 $nginx_pid 64 0"
  "squid-disk1k $squid_file /1k 1 $squid_file_pid 64 1"
  "squid-disk64k $squid_file /64k 1 $squid_file_pid 64 1"
  "squid-mem1k $squid_mem /1k 1 $squid_mem_pid 64 1"
  "squid-mem64k $squid_mem /64k 1 $squid_mem_pid 64 1"
)
# One line per case and round: "<name> <round> <req/s> <CPU µs> <origin CPU ms>".
: > "$work/figures"
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r name p path abs pid conns warmed <<< "$c"
    echo -n "round $round $name: " >&2
    [ "$warmed" = 1 ] && warm "$p" "$path" "$abs"
    read -r r u o <<< "$(run "$p" "$path" "$abs" "$pid" "$conns")"
    echo "$r req/s, $u µs CPU a request, origin CPU $o ms" >&2
    echo "$name $round $r $u $o" >> "$work/figures"
  done
done

# The rows: work, today's ratio, goal, our case, the peer's case.
rows=(
  "memory hit 1 KiB / nginx proxy_cache (1 worker)|0.87|>= 1.0|mem1k|nginx-cache1k"
  "memory hit 64 KiB / nginx proxy_cache|0.21|>= 1.0|mem64k|nginx-cache64k"
  "file hit 1 KiB / nginx proxy_cache|0.39|>= 0.8|file1k|nginx-cache1k"
  "file hit 1 KiB / Squid disk|0.55|-|file1k|squid-disk1k"
  "file hit 64 KiB / nginx proxy_cache|0.13|>= 0.8|file64k|nginx-cache64k"
  "file hit 64 KiB / Squid disk|0.73|-|file64k|squid-disk64k"
  "relay 1 KiB / nginx proxy_pass without cache|0.64|>= 1.0|relay1k|nginx-pass1k"
  "relay 64 KiB / nginx proxy_pass without cache|0.46|>= 0.8|relay64k|nginx-pass64k"
  "512 connections / 64 connections, memory hit 1 KiB|0.75-0.8|>= 0.95|mem1k-512|mem1k"
  "memory hit 1 KiB / Squid memory|-|-|mem1k|squid-mem1k"
  "memory hit 64 KiB / Squid memory|-|-|mem64k|squid-mem64k"
)
table="| work | today | goal | new (median) | rounds | req/s, medians: ours / peer | CPU µs per request, medians: ours / peer |
|---|---:|---:|---:|---|---:|---:|"
for row in "${rows[@]}"; do
  IFS='|' read -r work_text today goal ours peer <<< "$row"
  table+=$'\n'"$(awk -v a="$ours" -v b="$peer" -v k="$rounds" -v w="$work_text" -v t="$today" -v g="$goal" '
    function median(v, n,   i, j, x) {
      for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $1 == a { ra[$2] = $3; ua[++na] = $4; qa[na] = $3 }
    $1 == b { rb[$2] = $3; ub[++nb] = $4; qb[nb] = $3 }
    END {
      for (r = 1; r <= k; r++) if ((r in ra) && rb[r] > 0) { ratio[++n] = ra[r] / rb[r]; list = list sprintf("%s%.2f", n > 1 ? ", " : "", ratio[n]) }
      printf "| %s | %s | %s | %.2f | %s | %.0f / %.0f | %.1f / %.1f |", w, t, g, median(ratio, n), list,
        median(qa, na), median(qb, nb), median(ua, na), median(ub, nb)
    }' "$work/figures")"
done
origin_note=$(awk '$1 !~ /relay|pass/ { s[$1] += $5 } END { for (k in s) printf "%s %d ms; ", k, s[k] }' "$work/figures")
echo "$table"
echo "origin CPU during the hit runs (all rounds): ${origin_note%; }"

if [ -n "$profile" ]; then
  mkdir -p "$profile"
  for c in "${cases[@]}"; do
    read -r name p path abs pid conns warmed <<< "$c"
    case "$name" in nginx*|squid*) continue ;; esac
    echo "profile $name" >&2
    perf record -q -g -o "$profile/$name.perf" -p "$pid" -- sleep "$seconds" > /dev/null 2>&1 &
    perf_pid=$!
    run "$p" "$path" "$abs" "$pid" "$conns" > /dev/null
    wait "$perf_pid" || true
    perf report -i "$profile/$name.perf" --no-children --stdio --percent-limit 1 -g none \
      --sort dso,symbol 2> /dev/null | grep -v '^$' > "$profile/$name.txt" || true
  done
fi

if [ "$write" = 1 ]; then
  {
    echo "## One core: cache hits and relay beside nginx and Squid (bench/proxy/cache_run.sh, scripts/bench)"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M') UTC, tree at $rev."
    echo "Every server pinned to one core (taskset -c $server_cpu); the origin (bench/proxy/origin_main.cpp, 2 threads)"
    echo "on $origin_cpu, wrk on $wrk_cpu. wrk -t2 -c64 (the 512-connection case -c512), ${seconds} s a run, keep-alive,"
    echo "browser-like requests (eight headers and a cookie, bench/proxy/wrk_target.lua). $rounds rounds, each running"
    echo "every case once in turn; \"new\" is the median of the rounds' ratios (listed under \"rounds\"), each ratio"
    echo "our requests per second over the peer's of the same round. CPU µs per request: the server process's user"
    echo "and system time over the requests it served (nginx: its worker)."
    echo "Ours: bench/proxy/cache_proxy_main.cpp (one proxy thread, memory cache or file cache below a temporary"
    echo "folder on $(df -T "$work" | awk 'NR == 2 {print $2}'), every GET 200 stored, release log preset) and, for the relay,"
    echo "bench/proxy/proxy_main.cpp (no cache layer, nothing recorded). nginx"
    echo "$(dpkg-query -W -f='${Version}\n' nginx-light nginx 2>/dev/null | grep . | head -n1): one worker, proxy_cache in files"
    echo "(the page cache serves them; nginx has no memory-only cache, so both of our kinds are set beside it), and"
    echo "proxy_pass without a cache, keep-alive to the origin. Squid $(dpkg-query -W -f='${Version}' squid 2>/dev/null):"
    echo "one process (-N), disk: cache_mem 0 and a ufs cache_dir; memory: cache_mem 256 MB."
    echo "\"today\" is the ratio measured before this round of work. Origin CPU during the hit runs, near 0 when"
    echo "every request is a hit: ${origin_note%; }."
    echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (shared with other work)."
    echo
    echo "$table"
  } > "$work/section.md"
  replace_section "One core: cache hits and relay" "$work/section.md"
fi
