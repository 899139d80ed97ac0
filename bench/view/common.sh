# What the game-window benchmarks share (sourced after bench/proxy/common.sh): an installation of our own, the
# local site, and the processes below a program.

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

# All processes below $1, itself included.
tree() {
  local p
  echo "$1"
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$p"; done
}
