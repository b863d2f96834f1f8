#!/usr/bin/env bash
# What the settings page's polls cost the real program when settings.json is
# as large as its reader takes (16 MiB), with the program and its page
# processes sharing one processor with 4 busy loops: how long a setter
# called from the page waits for its answer, how long each poll takes from
# the page's call to the value it gets, and how many calls of one poll were
# ever unanswered at once, and what one settings read costs the page.
# Prints the figures; fails nothing.
# Needs a test build (the page probe) and a desktop session:
#   scripts/with-desktop bench/settings_polls/settings_polls.sh build/selvane [setters]
# BENCH_CPU picks the shared processor (default 0).
set -euo pipefail
exe="$(realpath "$1")"
setters="${2:-3}"
cpu="${BENCH_CPU:-0}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../tests/pages/program_home.sh"
program_home_start selvane-bench-polls

busy=()
stop_busy() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  program_home_cleanup
}
trap stop_busy EXIT

# settings.json at the cap, in the layout the program writes (the two-space
# pretty form), so that a save of it fits too: many snippets, as a heavy
# user has them.
mkdir -p "$(dirname "$settings")"
python3 "$here/settings_at_cap.py" "$settings"

# The probe watches the settings page's calls through its page API and makes
# the setter calls itself, as the page's controls do.
sed "s/__SETTERS__/$setters/" "$here/poll_probe.js" >"$home/probe.js"
export SELVANE_PAGE_CONSOLE=1 SELVANE_TEST_PROBE_SCRIPT="$home/probe.js"
export SELVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json

for _ in 1 2 3 4; do
  taskset -c "$cpu" bash -c 'while :; do :; done' &
  busy+=($!)
done
# The program's page processes inherit its processor.
setsid taskset -c "$cpu" "$exe" >"$log" 2>&1 &
pid=$!
for _ in $(seq 6000); do
  grep -q "BENCH done" "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
grep -o "BENCH .*" "$log" || { echo "no figures; the program said:"; tail -n 30 "$log"; }
hwm="$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$pid/status" 2>/dev/null || true)"
echo "BENCH program peak memory ${hwm:-unknown}"
