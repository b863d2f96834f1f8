#!/usr/bin/env bash
# The real program under the current X display: the settings window comes up,
# a screenshot of it is kept, and one change made through the page (the
# clean-up switch, reached from the end of the page with Shift+Tab) reaches
# settings.json. A probe in the page (test builds) reports every page call
# the core refused for its arguments or its wiring, and every element that
# sticks out of the page's column; either fails the test.
# Usage: settings_window_desktop.sh <selvane executable> <output dir>
set -euo pipefail
exe="$1"
out="$2"
. "$(dirname "$0")/program_home.sh"
program_home_start selvane-pages

write_settings_probe <<'EOF'
  api.invoke = function (call, args) {
    const reply = invoke.call(api, call, args);
    reply.catch((error) => {
      const text = String(error);
      if (/^invalid args|is not available yet$|^Command .* not found$/.test(text)) {
        console.log(`PAGE-CHECK refused ${call} ${JSON.stringify(args)}: ${text}`);
      }
    });
    return reply;
  };
  // Measured once the page has filled in: the version label and the banner.
  let waited = 0;
  const filled = () => document.getElementById("app-version").textContent !== "" &&
    document.getElementById("state").className !== "";
  const measure = () => {
    if (!filled() && (waited += 250) < 60000) return setTimeout(measure, 250);
    const style = getComputedStyle(document.body);
    const box = document.body.getBoundingClientRect();
    const left = box.left + parseFloat(style.paddingLeft) - 0.5;
    const right = box.right - parseFloat(style.paddingRight) + 0.5;
    for (const el of document.querySelectorAll("body *")) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.left < left || r.right > right)) {
        console.log(`PAGE-CHECK outside the column: ${el.tagName.toLowerCase()}#${el.id} ${r.left}..${r.right} (column ${left}..${right})`);
      }
    }
    console.log("PAGE-CHECK layout measured");
  };
  setTimeout(measure, 250);
EOF
export SELVANE_PAGE_CONSOLE=1 SELVANE_TEST_PROBE_SCRIPT="$home/probe.js"
# The page looks for updates at start: keep that on this machine.
export SELVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json

program_start "$exe"
# The page has loaded and filled its controls from the settings once the
# probe has measured it; the screenshot is kept once it shows more than a
# blank window. Both within a generous limit, for a loaded machine.
shot() {
  local info x y w h
  info="$(xwininfo -id "$win")"
  x="$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
  y="$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
  w="$(awk '/Width:/ {print $2}' <<<"$info")"
  h="$(awk '/Height:/ {print $2}' <<<"$info")"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/settings-window.png"
  identify -format %k "$out/settings-window.png"
}
measured=""
colours=0
for _ in $(seq 300); do
  if [ -z "$measured" ] && grep -q "PAGE-CHECK layout measured" "$home/program.log"; then measured=1; fi
  if [ -n "$measured" ]; then
    colours="$(shot)"
    [ "$colours" -ge 50 ] && break
  fi
  sleep 0.2
done
if [ -z "$measured" ]; then
  echo "the page probe did not report (a test build is needed)"; cat "$home/program.log"; exit 1
fi
if [ "$colours" -lt 50 ]; then
  echo "the screenshot looks empty ($colours colours)"; exit 1
fi

press_cleanup_switch

changed=""
for _ in $(seq 150); do
  if [ -f "$settings" ] && grep -q '"cleanup": false' "$settings"; then changed=1; break; fi
  sleep 0.2
done
if [ -z "$changed" ]; then
  echo "the change did not reach settings.json"
  [ -f "$settings" ] && cat "$settings"
  cat "$home/program.log"
  exit 1
fi
if grep -q "PAGE-CHECK \\(refused\\|outside\\)" "$home/program.log"; then
  grep "PAGE-CHECK" "$home/program.log"; exit 1
fi
echo "settings window shown ($out/settings-window.png); clean-up switched off in settings.json"
