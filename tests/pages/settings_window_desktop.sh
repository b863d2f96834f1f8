#!/usr/bin/env bash
# The real program under the current X display: the settings window comes up,
# a screenshot of it is kept, and one change made through the page (the
# clean-up switch, reached from the end of the page with Shift+Tab) reaches
# settings.json.
# Usage: settings_window_desktop.sh <selvane executable> <output dir>
set -euo pipefail
exe="$1"
out="$2"
home="$(mktemp -d -t selvane-pages.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
settings="$XDG_DATA_HOME/com.orlenfield.selvane/settings.json"

"$exe" >"$home/program.log" 2>&1 &
pid=$!

win=""
for _ in $(seq 100); do
  win="$(xdotool search --onlyvisible --name '^Selvane$' 2>/dev/null | head -n1 || true)"
  [ -n "$win" ] && break
  sleep 0.2
done
if [ -z "$win" ]; then
  echo "the settings window did not appear"; cat "$home/program.log"; exit 1
fi
# Let the page load and fill its controls from the settings.
sleep 3

info="$(xwininfo -id "$win")"
x="$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
y="$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
w="$(awk '/Width:/ {print $2}' <<<"$info")"
h="$(awk '/Height:/ {print $2}' <<<"$info")"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/settings-window.png"
colours="$(convert "$out/settings-window.png" -format %k info:)"
if [ "$colours" -lt 50 ]; then
  echo "the screenshot looks empty ($colours colours)"; exit 1
fi

xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
# From no focus, Shift+Tab walks back from the end of the page: Save
# snippets, snippets, Save dictionary, dictionary, the clean-up switch.
for _ in 1 2 3 4 5; do xdotool key shift+Tab; sleep 0.1; done
xdotool key space

for _ in $(seq 50); do
  if [ -f "$settings" ] && grep -q '"cleanup": false' "$settings"; then
    echo "settings window shown ($out/settings-window.png); clean-up switched off in settings.json"
    exit 0
  fi
  sleep 0.2
done
echo "the change did not reach settings.json"
[ -f "$settings" ] && cat "$settings"
cat "$home/program.log"
exit 1
