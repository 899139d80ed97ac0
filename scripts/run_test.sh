#!/usr/bin/env bash
# scripts/run as a new player meets it: a clone in the temporary folder is told so in one line before
# anything is installed or built; elsewhere it builds the installation's target only. The run is copied
# into clones of the test's own with stand-ins for install-deps and cmake, which write down their calls.
set -uo pipefail
src=${WENDRA_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
top=$(mktemp -d /tmp/run_test.XXXXXX)
trap 'rm -rf "$top"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$top/bin"
cat > "$top/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >> "$RUN_TEST_LOG"
if [ "${1:-}" = --install ]; then mkdir -p "$4" && printf '#!/bin/sh\n' > "$4/wen_start" && chmod +x "$4/wen_start"; fi
STUB
chmod +x "$top/bin/cmake"

# A clone at the folder: the run and an install-deps stand-in.
clone() {
  mkdir -p "$1/scripts"
  cp "$src/scripts/run" "$1/scripts/run"
  printf '#!/bin/sh\necho install-deps >> "$RUN_TEST_LOG"\n' > "$1/scripts/install-deps"
  chmod +x "$1/scripts/run" "$1/scripts/install-deps"
}
# Runs the clone's scripts/run with TMPDIR as given ("-" unsets it); sets status, err and calls.
run() {
  local dir=$1 tmp=$2
  : > "$top/log"
  local envs=(env)
  if [ "$tmp" = - ]; then envs+=(-u TMPDIR); else envs+=(TMPDIR="$tmp"); fi
  envs+=(RUN_TEST_LOG="$top/log" PATH="$top/bin:$PATH" DISPLAY=)
  "${envs[@]}" bash "$dir/scripts/run" > /dev/null 2> "$top/err"
  status=$?
  err=$(cat "$top/err")
  calls=$(cat "$top/log")
}
refused() {
  local what=$1
  [ "$status" -ne 0 ] || fail "$what: the run went on"
  [ -z "$calls" ] || fail "$what: installed or built first: $calls"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: not one line: $err"
  case "$err" in *请解压后再运行*) ;; *) fail "$what: the program's refusal is not named: $err" ;; esac
  case "$err" in *elsewhere*) ;; *) fail "$what: what to do is not said: $err" ;; esac
}

clone "$top/in/clone"
run "$top/in/clone" "$top/in"
refused "a clone in TMPDIR"
run "$top/in/clone" "$top/in/"
refused "a clone in TMPDIR given with its slash"
run "$top/in/clone" -
refused "a clone in /tmp, TMPDIR unset"
run "$top/in/clone" "relative"
refused "a clone in /tmp, TMPDIR not an absolute path"
mkdir -p "$top/out"
ln -s "$top/in/clone" "$top/out/link"
run "$top/out/link" "$top/in"
refused "a clone in TMPDIR reached through a link from outside it"

# Outside the temporary folder (a folder whose name only begins as TMPDIR's does is outside it too): the run
# installs what is missing, then builds the installation's target and nothing else.
clone "$top/inside/clone"
run "$top/inside/clone" "$top/in"
[ "$status" -eq 1 ] || fail "outside: the run ended with $status (no display: 1)"
case "$err" in *请解压后再运行*) fail "outside: refused: $err" ;; esac
first=$(printf '%s\n' "$calls" | head -n 1)
[ "$first" = install-deps ] || fail "outside: install-deps did not come first: $calls"
builds=$(printf '%s\n' "$calls" | grep -- '--build' || true)
[ "$(printf '%s\n' "$builds" | wc -l)" -eq 1 ] || fail "outside: not one build: $builds"
case "$builds" in *"--target installation") ;; *) fail "outside: the build is not of the installation's target: $builds" ;; esac
printf '%s\n' "$calls" | grep -q -- '--install build' || fail "outside: nothing installed: $calls"

# The build folder has that target.
if [ -n "${WENDRA_BINARY_DIR:-}" ]; then
  targets=$(cmake --build "$WENDRA_BINARY_DIR" --target help)
  printf '%s\n' "$targets" | grep -q ' installation$' || fail "the build has no target 'installation'"
fi

[ "$failures" -eq 0 ] && echo "scripts/run: all checks passed"
exit $((failures > 0))
