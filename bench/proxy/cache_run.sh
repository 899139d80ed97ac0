#!/usr/bin/env bash
# The cache benchmark: warm cache hits for 1 KiB and 64 KiB replies of one
# origin, through our proxy with its memory cache and with its file cache,
# through Squid with a memory cache and with a disk cache (ufs), and through
# nginx proxy_cache (one worker).  Every server runs on one core (taskset), the
# origin and wrk on others; wrk -t2 -c32 with keep-alive, 10 s a run, on
# loopback.  Each cache is warmed with a few requests first; the origin's CPU
# time during a run shows whether the run was served from the cache.  Prints
# the table and, with --write, replaces the cache section of bench/RESULTS.md.
#   bench/proxy/cache_run.sh [--write] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
seconds=${1:-10}
build=${WENDRA_BENCH_BUILD:-$root/build-bench-proxy}
source "$root/bench/proxy/common.sh"
chmod 755 "$work"  # Squid and nginx workers run as other users when we are root

for tool in squid nginx wrk curl taskset; do
  command -v "$tool" > /dev/null || { echo "$tool missing: scripts/bench-deps lists it" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$work/cmake.log"
cmake --build "$build" -j"$(nproc)" --target navi_http_bench_cache_proxy navi_http_bench_origin > "$work/build.log"

# The servers share core 1; the origin (two threads) and wrk get cores of their
# own where there are enough.
server_cpu=1
if [ "$(nproc)" -ge 6 ]; then
  origin_cpu=2,3
  wrk_cpu=4,5
else
  origin_cpu=0-$(($(nproc) - 1))
  wrk_cpu=$origin_cpu
fi
pin=(taskset -c "$server_cpu")

start_printing_port "$work/origin.port" taskset -c "$origin_cpu" "$build/Bin/navi_http_bench_origin" 2
origin=$port
origin_pid=${pids[-1]}

mkdir -p "$work/ours-file" "$work/logs"
start_printing_port "$work/ours-mem.port" "${pin[@]}" "$build/Bin/navi_http_bench_cache_proxy" mem "$work/ours-mem" "$work/logs"
ours_mem=$port ours_mem_pid=${pids[-1]}
start_printing_port "$work/ours-file.port" "${pin[@]}" "$build/Bin/navi_http_bench_cache_proxy" file "$work/ours-file" "$work/logs"
ours_file=$port ours_file_pid=${pids[-1]}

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

# nginx: a master and one worker, proxy_cache in files, keep-alive to the origin.
nginx_port=$(free_port)
mkdir -p "$work/nginx/cache" "$work/nginx/temp"
chmod 777 "$work/nginx/cache" "$work/nginx/temp"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log error;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  proxy_cache_path $work/nginx/cache levels=1:2 keys_zone=bench:10m max_size=1g inactive=60m use_temp_path=off;
  upstream origin { server 127.0.0.1:$origin; keepalive 32; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache bench;
      proxy_cache_valid 200 60m;
      add_header X-Cache-Status \$upstream_cache_status;
    }
  }
}
CONF
"${pin[@]}" nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" > "$work/nginx/run.log" 2>&1 &
pids+=($!)
nginx_master=${pids[-1]}
wait_listening "$nginx_port" nginx
nginx_pid=$(pgrep -P "$nginx_master" | head -n1)

# Warms each cache: a few requests one after the other, then the cache status
# Squid and nginx report for the last one.  $1 port, $2 path, $3 absolute form.
warm() {
  local url="http://127.0.0.1:$1$2" proxy=()
  if [ "$3" = 1 ]; then url="http://127.0.0.1:$origin$2"; proxy=(--proxy "http://127.0.0.1:$1"); fi
  for _ in 1 2 3; do
    curl -s -o /dev/null -D "$work/warm.head" "${proxy[@]}" "$url"
  done
  grep -iE '^(x-cache|x-cache-status):' "$work/warm.head" | tr -d '\r' | tr '\n' ' ' >&2 || true
}

# run <port> <path> <absolute 0|1> <pid to measure>:
# "<req/s> <CPU µs per request> <origin CPU ms during the run>"
run() {
  local t0 t1 o0 o1
  t0=$(cpu_ticks "$4")
  o0=$(cpu_ticks "$origin_pid")
  BENCH_TARGET="127.0.0.1:$origin" BENCH_PATH="$2" BENCH_ABSOLUTE="$3" \
    taskset -c "$wrk_cpu" wrk -t2 -c32 -d"${seconds}s" -s "$root/bench/proxy/wrk_target.lua" \
    "http://127.0.0.1:$1/" > "$work/wrk.out"
  t1=$(cpu_ticks "$4")
  o1=$(cpu_ticks "$origin_pid")
  grep -E 'Non-2xx|Socket errors' "$work/wrk.out" >&2 || true
  awk -v t=$((t1 - t0)) -v o=$((o1 - o0)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
    '/Requests\/sec:/ { printf "%s %.1f %.0f", $2, t * 1e6 / hz / ($2 * s), o * 1e3 / hz }' "$work/wrk.out"
}

names=(ours-mem ours-file squid-mem squid-file nginx)
ports=("$ours_mem" "$ours_file" "$squid_mem" "$squid_file" "$nginx_port")
absolute=(1 1 1 1 0)
measured=("$ours_mem_pid" "$ours_file_pid" "$squid_mem_pid" "$squid_file_pid" "$nginx_pid")

table="| reply | ours, memory | ours, file | Squid, memory | Squid, disk | nginx proxy_cache | ours / Squid, memory | ours / Squid, file vs disk | ours / nginx, memory | ours / nginx, file | CPU per request: ours mem / ours file / Squid mem / Squid disk / nginx |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
origin_note=""
for size in 1k 64k; do
  rps=() cpu=()
  for i in "${!names[@]}"; do
    echo -n "${names[$i]} /$size: " >&2
    warm "${ports[$i]}" "/$size" "${absolute[$i]}"
    read -r r c o <<< "$(run "${ports[$i]}" "/$size" "${absolute[$i]}" "${measured[$i]}")"
    echo "$r req/s, $c µs CPU a request, origin CPU ${o} ms" >&2
    rps+=("$r") cpu+=("$c")
    origin_note+="${names[$i]} /$size ${o} ms; "
  done
  table+=$'\n'"$(awk -v s="$size" -v r="${rps[*]}" -v c="${cpu[*]}" 'BEGIN {
    split(r, q, " "); split(c, u, " ")
    printf "| %s KiB | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %.0f / %.0f / %.0f / %.0f / %.0f µs |",
      substr(s, 1, length(s)-1), q[1], q[2], q[3], q[4], q[5], q[1]/q[3], q[2]/q[4], q[1]/q[5], q[2]/q[5],
      u[1], u[2], u[3], u[4], u[5] }')"
done
echo "$table"
echo "origin CPU during each run: $origin_note"

if [ "$write" = 1 ]; then
  results="$root/bench/RESULTS.md"
  touch "$results"
  # Replace the cache section (from its heading to the next "## " heading).
  awk '/^## Local proxy cache hits/ {skip=1; next} /^## / {skip=0} skip {next}
       $0 == "" {blank++; next} {for (; blank > 0; blank--) print ""; print}' "$results" > "$work/results.md"
  {
    cat "$work/results.md"
    [ -s "$work/results.md" ] && echo
    echo "## Local proxy cache hits (bench/proxy/cache_run.sh, scripts/bench)"
    echo
    echo "Warm hits, wrk -t2 -c32, ${seconds} s a run on loopback, keep-alive, one origin (bench/proxy/origin_main.cpp)."
    echo "Every server is pinned to one core (taskset -c $server_cpu); the origin runs on $origin_cpu, wrk on $wrk_cpu."
    echo "Ours: bench/proxy/cache_proxy_main.cpp, one proxy thread, one cache layer (memory, or file below a"
    echo "temporary folder on $(df -T "$work" | awk 'NR == 2 {print $2}')), every GET 200 stored, release log preset."
    echo "Squid $(dpkg-query -W -f='${Version}' squid 2>/dev/null): one process (-N), forward proxy, memory: cache_mem 256 MB;"
    echo "disk: cache_mem 0 and a ufs cache_dir. nginx $(dpkg-query -W -f='${Version}\n' nginx-light nginx 2>/dev/null | grep . | head -n1):"
    echo "one worker, proxy_cache in files (it has no memory-only cache; the page cache serves its files), so the"
    echo "same nginx figure is compared with both of our kinds."
    echo "Each cache got three requests before its run; origin CPU during the runs, which stays near 0 when"
    echo "every request is a hit: ${origin_note%; }."
    echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (shared with other work)."
    echo "CPU per request is the server process's user and system time over the requests it served"
    echo "(nginx: its worker)."
    echo
    echo "$table"
  } > "$results"
  echo "written: $results"
fi
