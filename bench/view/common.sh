# What the game-window benchmarks share (sourced after bench/proxy/common.sh): their build, an installation of our
# own, the local site, the stand-in main window with the game window as a tab, the processes below a program and
# the medians of the figures.

# view_build <targets...>: a Release build of the targets in $build (through ccache when there is one); $rev names
# the tree as built, named before the build (others may commit while the run goes on).
view_build() {
  rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')
  local launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" > "$work/cmake.log"
  cmake --build "$build" -j4 --target "$@" > "$work/build.log"
}

# view_install <build> <title>: the game window and its web extension, the shipped settings with the run's title,
# the user data beside them (WENDRA_SPACE).
view_install() {
  local build=$1 title=$2
  mkdir -p "$work/space/Bin/webext" "$work/space/meridia/conf"
  cp "$build/Bin/wen_view" "$build"/Bin/*.so* "$work/space/Bin/"
  cp "$build"/Bin/webext/* "$work/space/Bin/webext/"
  python3 - "$root/data/conf/system.conf" "$work/space/meridia/conf/system.conf" "$title" <<'PY'
import json, sys
conf = json.load(open(sys.argv[1], encoding="utf-8"))
conf["title"] = sys.argv[3]
json.dump(conf, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False, indent=1)
PY
  export WENDRA_SPACE="$work/space"
}

# start_site <log> <page> <report path>: sets $site to the port of bench/view/site.py.
start_site() {
  : > "$1"
  start_printing_port "$work/site.port" python3 "$root/bench/view/site.py" "$1" "$2" "$3"
  site=$port
}

# start_tab_host <user> <url>: the stand-in main window (its title $title, as given to view_install) showing
# wen_view as a tab of game "blank" for the account <user>, whose default address is <url>; sets $host_pid, its
# output goes to $work/host.out and $work/host.err.
start_tab_host() {
  "$build/Bin/bench_view_host" "$title" tab "$work/space/Bin/wen_view" \
    "{ \"isp\" : \"wendra\", \"game\" : \"blank\", \"service\" : \"svc\", \"username\" : \"$1\", \"nickname\" : \"\", \"defaulturl\" : \"$2\", \"password\" : \"\" }" \
    "bench-pw" > "$work/host.out" 2> "$work/host.err" &
  host_pid=$!
}

# wait_report <pattern> <log>: up to a minute, until the page's report matching <pattern> is in <log> or the host
# ($host_pid) has ended; the caller looks at what came.
wait_report() {
  for _ in $(seq 1200); do
    grep -q "$1" "$2" && break
    kill -0 "$host_pid" 2> /dev/null || break
    sleep 0.05
  done
}

# An awk function for the tables: the median of v[1..n] (it sorts v).
awk_median='
  function median(v, n,   i, j, x) {
    for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }'

# All processes below $1, itself included.
tree() {
  local p
  echo "$1"
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$p"; done
}
