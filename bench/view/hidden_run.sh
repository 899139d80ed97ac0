#!/usr/bin/env bash
# A hidden tab's CPU against a shown one: the game window (wen_view as a tab
# starts it, game "blank") on a local page that keeps timers running (a 10 ms
# interval that rewrites 200 texts and draws on a canvas, an animation-frame
# loop that draws, a CSS animation).  A stand-in main window
# (bench/view/view_host_main.cpp) shows the tab, then hides it as the main
# program does when another tab is chosen (its socket hidden, 1525 posted to
# the game window), then shows it again, and last hides the whole main window
# (as to the notification area) with the tab shown in it.  Each phase: the user plus system CPU
# of the game window and every process below it (WebKit's web and network
# processes) over the phase, and how often the page's interval ran (the page
# reports its count and document.visibilityState to the local site once a
# second).  Runs under its own X server (scripts/gui-test-env) with a private
# HOME.  Prints the table and, with --write, replaces its section of
# bench/RESULTS.md.
#   bench/view/hidden_run.sh [--write] [rounds] [phase seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${WENDRA_BENCH_IN_X:-}" ]; then
  WENDRA_BENCH_IN_X=1 exec "$root/scripts/gui-test-env" "$0" "$@"
fi
write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
rounds=${1:-3}
phase=${2:-6}
build=${WENDRA_BENCH_BUILD:-$root/build-bench}
source "$root/bench/proxy/common.sh"
source "$root/bench/view/common.sh"

view_build wen_view wendra_webext bench_view_host

title="Wendra之窗 hidden bench $$"
view_install "$build" "$title"

# The local site: /timers.html, and /tick?<tag>&<count>&<visibility> noted with the time.
start_site "$work/ticks.log" "$root/bench/view/timers.html" /tick
hz=$(getconf CLK_TCK)

# CPU ticks of the program and everything below it.
tree_ticks() {
  local p sum=0 t
  for p in $(tree "$1"); do
    t=$(cpu_ticks "$p" 2> /dev/null || echo 0)
    sum=$((sum + t))
  done
  echo "$sum"
}
# The page's last report of a round: "<interval runs> <frames> <visibility> <ms>".
last_tick() { awk -F'[& ]' -v t="$1" '$1 == t {l = $2 " " $3 " " $4 " " $5} END {print l}' "$work/ticks.log"; }

# measure_phase <tag> <child>: "<CPU %> <interval runs a second> <frames a second> <visibility>"
measure_phase() {
  local tag=$1 child=$2 c0 c1 a b
  c0=$(tree_ticks "$child"); a=$(last_tick "$tag")
  sleep "$phase"
  c1=$(tree_ticks "$child"); b=$(last_tick "$tag")
  read -r n0 f0 _ ms0 <<< "$a"
  read -r n1 f1 vis ms1 <<< "$b"
  local secs
  # The page's own reports bound the counts; none in the phase (its reporting timer held back too): 0.
  secs=$(awk -v a="$ms0" -v b="$ms1" 'BEGIN {s = (b - a) / 1000; print (s > 0 ? s : 0)}')
  awk -v c=$((c1 - c0)) -v hz="$hz" -v p="$phase" -v n=$((n1 - n0)) -v f=$((f1 - f0)) -v s="$secs" -v v="$vis" \
    'BEGIN {printf "%.1f %.1f %.1f %s\n", c / hz / p * 100, (s > 0 ? n / s : 0), (s > 0 ? f / s : 0), v}'
}

: > "$work/figures"
for round in $(seq "$rounds"); do
  tag="r$round"
  url="http://127.0.0.1:$site/timers.html?$tag"
  start_tab_host "hidden$round" "$url"
  wait_report "^$tag&" "$work/ticks.log"
  if ! grep -q "^$tag&" "$work/ticks.log"; then
    echo "the page never reported; host said: $(cat "$work/host.err")" >&2
    kill "$host_pid" 2> /dev/null || true; exit 1
  fi
  line=$(head -n1 "$work/host.out")
  child=${line#* }
  sleep 3
  shown=$(measure_phase "$tag" "$child")
  kill -USR1 "$host_pid"; sleep 2
  hidden=$(measure_phase "$tag" "$child")
  kill -USR2 "$host_pid"; sleep 2
  again=$(measure_phase "$tag" "$child")
  kill -HUP "$host_pid"; sleep 2
  tray=$(measure_phase "$tag" "$child")
  kill -ALRM "$host_pid"; sleep 2
  kill "$host_pid"; wait "$host_pid" 2> /dev/null || true
  echo "round $round: shown $shown | hidden $hidden | shown again $again | main window hidden $tray" >&2
  echo "shown $round $shown" >> "$work/figures"
  echo "hidden $round $hidden" >> "$work/figures"
  echo "again $round $again" >> "$work/figures"
  echo "tray $round $tray" >> "$work/figures"
done

table=$(awk "$awk_median"'
  { k = $1; n[k]++; cpu[k, n[k]] = $3; runs[k, n[k]] = $4; fr[k, n[k]] = $5; vis[k] = $6 }
  END {
    print "| tab | CPU % (game window and WebKit processes) | interval runs a second | frames a second | document.visibilityState |"
    print "|---|---:|---:|---:|---|"
    split("shown hidden again tray", kinds, " ")
    split("shown|hidden (another tab chosen)|shown again|shown, main window hidden (to the tray)", names, "|")
    for (i = 1; i <= 4; i++) {
      k = kinds[i]
      for (j = 1; j <= n[k]; j++) { a[j] = cpu[k, j]; b[j] = runs[k, j]; c[j] = fr[k, j] }
      printf "| %s | %.1f | %.1f | %.1f | %s |\n", names[i], median(a, n[k]), median(b, n[k]), median(c, n[k]), vis[k]
    }
  }' "$work/figures")
echo "$table"

if [ "$write" = 1 ]; then
  {
    echo "## Hidden tab CPU (bench/view/hidden_run.sh)"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M') UTC, tree at $rev, Release build. wen_view as a tab (game \"blank\") on a page"
    echo "that keeps timers running: a 10 ms interval rewriting 200 texts and drawing on a canvas, an animation-frame"
    echo "loop, a CSS animation. A stand-in main window shows the tab, hides it as the main program does when another"
    echo "tab is chosen (socket hidden, 1525 posted), shows it again, and last hides its whole window as to the"
    echo "notification area with the tab shown in it; ${phase} s a phase, $rounds rounds, medians."
    echo "CPU: user plus system time of wen_view and the processes below it over the phase, in % of one core."
    echo "Under Xvfb (scripts/gui-test-env), WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null)."
    echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (shared with other work)."
    echo
    echo "$table"
    echo
    echo "A hidden tab needs nothing more: its view is unmapped with the game window's plug, WebKit tells the page"
    echo "it is hidden, holds back its intervals to about one a second and gives it no animation frames."
    echo "The main window hidden as a whole is another matter: the game window is not told (its plug stays mapped"
    echo "inside an unmapped socket, which X does not report to it), so the shown tab's page runs on at full rate."
  } > "$work/section.md"
  replace_section "Hidden tab CPU" "$work/section.md"
fi
