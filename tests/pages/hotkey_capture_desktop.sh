#!/usr/bin/env bash
# The real program under the current X display: the settings window captures
# Super+Shift+J on the dictation row (pressed with xdotool, so the key events
# are the ones WebKitGTK makes), the core registers and saves it, and the
# combination then works as the dictation key (it brings the bar up).
# A probe in the page (test builds) starts the capture once the page has the
# focus and logs every key event it sees.
# With a keyboard layout (setxkbmap arguments), the key pressed is the place
# given by its X keycode, which types another letter there: the code of the
# place is what is stored, the key at that place works and the key typing the
# code's letter does not; the show/hide key, written by character, still
# works on the key typing it.
# Usage: hotkey_capture_desktop.sh <selvane executable>
#        [<layout> <keycode of a place> <its code, e.g. KeyQ> <that code's letter>]
set -euo pipefail
exe="$1"
layout="${2:-}"
. "$(dirname "$0")/program_home.sh"
program_home_start selvane-hotkey
key=j code=KeyJ
if [ -n "$layout" ]; then
  key="$3" code="$4" letter="$5"
  # shellcheck disable=SC2086  # the layout is several arguments
  setxkbmap $layout
  trap 'program_home_cleanup; setxkbmap us' EXIT
fi

cat >"$home/probe.js" <<'EOF'
(function () {
  const path = location.pathname;
  if (!window.selvane || !(path === "/" || path.endsWith("/index.html"))) return;
  for (const type of ["keydown", "keyup"]) {
    window.addEventListener(type, (e) => {
      const state = ["Meta", "OS", "Super"].filter((m) => e.getModifierState(m)).join("|");
      console.log(`PROBE ${type} code=${e.code} key=${e.key} meta=${e.metaKey} shift=${e.shiftKey} state=${state}`);
    }, true);
  }
  // The capture starts once the page has the focus and is filled in.
  const start = () => {
    const caption = document.getElementById("mute-hkval");
    if (!document.hasFocus() || caption.textContent === "…") return setTimeout(start, 100);
    document.getElementById("mute-hk-change").click();
    console.log("PROBE capturing " + caption.textContent);
  };
  start();
})();
EOF
export SELVANE_PAGE_CONSOLE=1 SELVANE_TEST_PROBE_SCRIPT="$home/probe.js"
# The page looks for updates at start: keep that on this machine.
export SELVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json

wait_log() {  # <fixed text> <tenths of a second>
  for _ in $(seq "$2"); do
    grep -qF -- "$1" "$log" && return 0
    sleep 0.1
  done
  return 1
}
fail() {
  echo "$1"; cat "$log"; exit 1
}
viewable() {  # <window title>
  for id in $(xdotool search --name "^$1\$" 2>/dev/null); do
    xwininfo -id "$id" | grep -q IsViewable && return 0
  done
  return 1
}

program_start "$exe"
wait_log "Mute hotkey Ctrl+M registered OK" 300 || fail "the dictation key was not registered at start"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
wait_log "PROBE capturing" 150 || fail "the capture did not start"

xdotool keydown super+shift+"$key" sleep 0.15 keyup super+shift+"$key"
accelerator="Shift+Super+$code"
wait_log "[selvane] Mute hotkey $accelerator registered OK" 100 || fail "$accelerator was not registered"
for _ in $(seq 50); do
  [ -f "$settings" ] && grep -qF "\"mute_hotkey\": \"$accelerator\"" "$settings" && break
  sleep 0.1
done
grep -qF "\"mute_hotkey\": \"$accelerator\"" "$settings" || fail "$accelerator did not reach settings.json"
grep -q "unknown key" "$log" && fail "the capture sent a Super key code"

# The new dictation key works: it turns the session on and shows the bar.
viewable "Selvane window" && fail "the bar was shown before the key was pressed"
if [ -n "$layout" ]; then
  xdotool keydown super+shift+"$letter" sleep 0.15 keyup super+shift+"$letter"
  # Nothing to wait for when nothing happens: give a wrong grab its time.
  sleep 1
  viewable "Selvane window" && fail "the key typing $letter fired $accelerator"
fi
xdotool keydown super+shift+"$key" sleep 0.15 keyup super+shift+"$key"
for _ in $(seq 100); do
  viewable "Selvane window" && break
  sleep 0.1
done
viewable "Selvane window" || fail "$accelerator did not bring the bar up"
if [ -n "$layout" ]; then
  xdotool keydown ctrl+shift+m sleep 0.15 keyup ctrl+shift+m
  for _ in $(seq 100); do
    viewable "Selvane window" || break
    sleep 0.1
  done
  viewable "Selvane window" && fail "Ctrl+Shift+M on the key typing m did not hide the bar"
fi
grep "PROBE key" "$log" | head -n 8
echo "captured, saved and grabbed $accelerator"
