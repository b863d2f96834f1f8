#!/usr/bin/env bash
# The program's idle memory footprint: starts it under a private desktop
# (scripts/with-desktop) with a fresh HOME, waits until it has settled, and
# prints the proportional set size (PSS, shared pages split between the
# processes that map them) of the program and of every process it started
# (the WebKit page and network processes), one line each, and the total.
# Read from /proc/PID/smaps_rollup.
#
# PSS also splits a library's pages with unrelated processes that map it
# (other WebKit programs on the machine), so the total drops when those run.
# A second figure does not depend on them: each process's private pages,
# plus every mapped file's shared pages counted once for the whole group
# (the largest resident share any of our processes has of that file).
#
# Usage: bench/footprint/idle_footprint.sh [path/to/selvane] [most seconds to settle]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
EXE="$(realpath "${1:-$ROOT/build/selvane}")"
SETTLE="${2:-40}"
if [ -z "${SELVANE_FOOTPRINT_INNER:-}" ]; then
  export SELVANE_FOOTPRINT_INNER=1
  exec "$ROOT/scripts/with-desktop" "$0" "$EXE" "$SETTLE"
fi

HOME_DIR="$(mktemp -d -t selvane-footprint.XXXXXX)"
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$HOME_DIR"
}
trap cleanup EXIT

# No update lookup leaves the machine.
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$HOME_DIR" \
  SELVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json "$EXE" 2>"$HOME_DIR/stderr.txt" >/dev/null &
PID=$!

# The process and all its descendants, parents first.
tree() {
  local todo=("$1") out=() p c
  while [ ${#todo[@]} -gt 0 ]; do
    p="${todo[0]}"; todo=("${todo[@]:1}"); out+=("$p")
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$c"); done
  done
  echo "${out[@]}"
}
pss_kb() { awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }
total_kb() { local t=0 p; for p in $(tree "$PID"); do t=$((t + $(pss_kb "$p"))); done; echo "$t"; }

# Started: the settings window is on screen.
for _ in $(seq 300); do
  kill -0 "$PID" 2>/dev/null || { echo "the program ended early:"; cat "$HOME_DIR/stderr.txt"; exit 1; }
  xwininfo -root -tree 2>/dev/null | grep -q '"Selvane": ("selvane"' && break
  sleep 0.1
done
# Settled: the total moves by less than 1 MB over three seconds in a row.
last=$(total_kb); steady=0
for _ in $(seq "$SETTLE"); do
  sleep 1
  now=$(total_kb)
  if [ $(( now > last ? now - last : last - now )) -lt 1024 ]; then steady=$((steady + 1)); else steady=0; fi
  last=$now
  [ "$steady" -ge 3 ] && break
done

total=0
printf '%8s  %10s  %s\n' PID "PSS (MB)" process
for p in $(tree "$PID"); do
  kb=$(pss_kb "$p")
  total=$((total + kb))
  printf '%8s  %10.1f  %s\n' "$p" "$(echo "$kb / 1024" | bc -l)" "$(tr '\0' ' ' </proc/"$p"/cmdline | cut -c1-60)"
done
printf '%8s  %10.1f  %s\n' "" "$(echo "$total / 1024" | bc -l)" "total"

files=()
for p in $(tree "$PID"); do files+=("/proc/$p/smaps"); done
once_kb=$(awk '
  /^[0-9a-f]+-[0-9a-f]+ / { key = ($5 != "0") ? $4 ":" $5 : ""; next }
  /^Private_(Clean|Dirty):/ { private += $2; next }
  /^Shared_(Clean|Dirty):/ {
    if (key == "") { private += $2; next }
    cur[FILENAME SUBSEP key] += $2; keys[key] = 1; next
  }
  END {
    for (fk in cur) { split(fk, part, SUBSEP); if (cur[fk] > best[part[2]]) best[part[2]] = cur[fk] }
    for (k in best) shared += best[k]
    print private + shared
  }' "${files[@]}" 2>/dev/null)
printf '%8s  %10.1f  %s\n' "" "$(echo "$once_kb / 1024" | bc -l)" "total with shared pages counted once (not split with other programs)"
