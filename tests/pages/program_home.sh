# Sourced by the desktop page tests: a fresh home for the program under test
# in $home, its data, config and cache folders pointed there, $settings and
# the program's log $log. program_start starts the program as the leader of
# its own process group ($pid); at exit the whole group is ended and the home
# removed.
# Usage: program_home_start <mktemp name prefix>
program_home_start() {
  home="$(mktemp -d -t "$1.XXXXXX")"
  pid=""
  trap program_home_cleanup EXIT
  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  settings="$XDG_DATA_HOME/com.orlenfield.selvane/settings.json"
  log="$home/program.log"
}

# Starts the program and waits up to 60 s (a loaded machine) for its settings
# window, whose id it leaves in $win; ends the test when none appears.
# Usage: program_start <selvane executable>
program_start() {
  setsid "$1" >"$log" 2>&1 &
  pid=$!
  win=""
  for _ in $(seq 300); do
    win="$(xdotool search --onlyvisible --name '^Selvane$' 2>/dev/null | head -n1 || true)"
    [ -n "$win" ] && return 0
    sleep 0.2
  done
  echo "the settings window did not appear"
  cat "$log"
  exit 1
}

# Writes $home/probe.js for SELVANE_TEST_PROBE_SCRIPT: the script on
# standard input, run in the settings page only, with `api` the page API and
# `invoke` its own invoke.
write_settings_probe() {
  {
    cat <<'EOF'
(function () {
  const api = window.selvane;
  const path = location.pathname;
  if (!api || !(path === "/" || path.endsWith("/index.html"))) return;
  const invoke = api.invoke;
EOF
    cat
    echo "})();"
  } >"$home/probe.js"
}

# Flips the clean-up switch with the keyboard, as a person can: from no
# focus, Shift+Tab walks back from the end of the page: Save snippets,
# snippets, Save dictionary, dictionary, the clean-up switch.
press_cleanup_switch() {
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  for _ in 1 2 3 4 5; do xdotool key shift+Tab; sleep 0.1; done
  xdotool key space
}

program_home_cleanup() {
  if [ -n "$pid" ]; then
    # The program's page processes are in its group and may still be writing
    # their caches after the program itself ends.
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for _ in $(seq 25); do
      pgrep -g "$pid" >/dev/null 2>&1 || break
      sleep 0.2
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  # Removing the home never decides the test's result.
  for _ in 1 2 3 4 5; do
    rm -rf "$home" 2>/dev/null && break
    sleep 0.2
  done
  return 0
}
