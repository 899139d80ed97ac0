#!/usr/bin/env bash
# The game window's memory and start-up beside a bare WebKitWebView program
# (bench/view/bare_view.cpp), both loading the same local page.  A stand-in
# main window (bench/view/view_host_main.cpp) starts each in turn: wen_view as
# a tab starts it (game "blank", whose page is the account's default address),
# the bare program as a plain child.  Start-up: from the moment before the
# start to the page's load event, which the page reports to the local site
# with one request.  Memory: PSS (/proc/<pid>/smaps_rollup) of the program and
# of every process below it (WebKit's web and network processes), taken once
# the page has loaded and the processes have settled.  Rounds alternate the
# two programs; the table gives medians.  Runs under its own X server
# (scripts/gui-test-env) with a private HOME.  Prints the table and, with
# --write, replaces its section of bench/RESULTS.md.
#   bench/view/run.sh [--write] [rounds] [settle seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${WENDRA_BENCH_IN_X:-}" ]; then
  WENDRA_BENCH_IN_X=1 exec "$root/scripts/gui-test-env" "$0" "$@"
fi
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
rounds=${1:-3}
settle=${2:-3}
build=${WENDRA_BENCH_BUILD:-$root/build-bench}
source "$root/bench/proxy/common.sh"
source "$root/bench/view/common.sh"

view_build wen_view wendra_webext bench_view_host bench_bare_view

# An installation of our own: the game window and its web extension, the
# shipped settings with a title of this run, the user data beside them.
title="Wendra之窗 bench $$"
view_install "$build" "$title"

# The local site: /page.html, a small game-like page (text, styles, a canvas,
# a script) whose load event requests /loaded?<tag>; the site notes the time.
start_site "$work/loaded.log" "$root/bench/view/page.html" /loaded

pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# measure <kind> <round>: "<start-up ms> <program KiB> <web process KiB> <network process KiB> <other KiB>"
measure() {
  local kind=$1 tag="$1-$2" url host_pid line started child p comm kib
  url="http://127.0.0.1:$site/page.html?$tag"
  if [ "$kind" = ours ]; then
    start_tab_host "bench$2" "$url"
  else
    "$build/Bin/bench_view_host" "$title" plain "$build/Bin/bench_bare_view" "$url" > "$work/host.out" 2> "$work/host.err" &
    host_pid=$!
  fi
  wait_report "^$tag " "$work/loaded.log"
  line=$(head -n1 "$work/host.out")
  started=${line% *} child=${line#* }
  local loaded
  loaded=$(awk -v t="$tag" '$1 == t {print $2; exit}' "$work/loaded.log")
  if [ -z "$loaded" ]; then
    echo "$kind: the page never loaded; host said: $(cat "$work/host.err")" >&2
    kill "$host_pid" 2> /dev/null || true; wait "$host_pid" 2> /dev/null || true
    return 1
  fi
  sleep "$settle"
  local prog=0 web=0 net=0 other=0
  for p in $(tree "$child"); do
    comm=$(cat "/proc/$p/comm" 2> /dev/null || true)
    kib=$(pss_kib "$p")
    case "$comm" in
      WebKitWebProces*) web=$((web + kib)) ;;
      WebKitNetworkPr*) net=$((net + kib)) ;;
      *) if [ "$p" = "$child" ]; then prog=$kib; else other=$((other + kib)); fi ;;
    esac
  done
  kill "$host_pid"; wait "$host_pid" 2> /dev/null || true
  echo "$((loaded - started)) $prog $web $net $other"
}

: > "$work/figures"
for round in $(seq "$rounds"); do
  for kind in ours bare; do
    figures=$(measure "$kind" "$round") || exit 1
    read -r ms prog web net other <<< "$figures"
    echo "round $round $kind: start-up $ms ms, PSS program $prog KiB, web process $web KiB, network process $net KiB, other $other KiB" >&2
    echo "$kind $round $ms $prog $web $net $other" >> "$work/figures"
  done
done

table=$(awk "$awk_median"'
  { k = $1; n[k]++; ms[k, n[k]] = $3; pr[k, n[k]] = $4; we[k, n[k]] = $5; ne[k, n[k]] = $6; to[k, n[k]] = $4 + $5 + $6 + $7
    if (k == "ours") { so[$2] = $3; po[$2] = $4 + $5 + $6 + $7 } else { sb[$2] = $3; pb[$2] = $4 + $5 + $6 + $7 } }
  END {
    for (r in so) if (r in sb && sb[r] > 0) { sr[++m] = so[r] / sb[r]; mr[m] = (po[r] - pb[r]) / pb[r] * 100 }
    print "| program | start-up ms | PSS total MiB | program MiB | web process MiB | network process MiB |"
    print "|---|---:|---:|---:|---:|---:|"
    split("ours bare", kinds, " ")
    for (i = 1; i <= 2; i++) {
      k = kinds[i]
      for (j = 1; j <= n[k]; j++) { a[j] = ms[k, j]; b[j] = to[k, j]; c[j] = pr[k, j]; d[j] = we[k, j]; e[j] = ne[k, j] }
      printf "| %s | %.0f | %.1f | %.1f | %.1f | %.1f |\n", k == "ours" ? "wen_view (game \"blank\")" : "bare WebKitWebView",
        median(a, n[k]), median(b, n[k]) / 1024, median(c, n[k]) / 1024, median(d, n[k]) / 1024, median(e, n[k]) / 1024
    }
    printf "\n| measure | goal | new (median of the rounds) |\n|---|---:|---:|\n"
    printf "| memory: our overhead over the bare program | <= 15%% | %.0f%% |\n", median(mr, m)
    printf "| start-up: ours / bare | <= 1.2 | %.2f |\n", median(sr, m)
  }' "$work/figures")
echo "$table"

if [ "$write" = 1 ]; then
  {
    echo "## Game window memory and start-up (bench/view/run.sh, scripts/bench)"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M') UTC, tree at $rev, Release build."
    echo "A stand-in main window (bench/view/view_host_main.cpp) starts wen_view as a tab does (game \"blank\", whose"
    echo "page is the tab's default address; shipped settings) and, in turn, bench/view/bare_view.cpp (one GTK window"
    echo "with one WebKitWebView, WebKit's defaults); both load the same local page (text, styles, an 18-plot canvas)."
    echo "Start-up: from the moment before the process starts to the page's load event (the page requests /loaded"
    echo "from the local site, which notes the time). Memory: PSS from /proc/<pid>/smaps_rollup of the program"
    echo "and every process below it, ${settle} s after the load. $rounds rounds, the two programs alternating;"
    echo "medians; the ratios are medians of the rounds' ratios. Under Xvfb (scripts/gui-test-env), WebKitGTK"
    echo "$(pkg-config --modversion webkit2gtk-4.1 2>/dev/null). Machine: $(nproc) cores, load average"
    echo "$(cut -d' ' -f1-3 /proc/loadavg) at the end (shared with other work)."
    echo
    echo "$table"
  } > "$work/section.md"
  replace_section "Game window memory and start-up" "$work/section.md"
fi
