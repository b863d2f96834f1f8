#!/usr/bin/env bash
# The real program under the current X display, with a compact settings.json
# at the very size its reader takes: switching clean-up off makes the file a
# byte longer, so the core refuses it. The clean-up switch, pressed off
# with the keyboard, must then show on again, as the core and the file still
# have it. A probe in the page (test builds) reports the refusal and then the
# switch's position.
# Usage: settings_held_desktop.sh <selvane executable>
set -euo pipefail
exe="$1"
. "$(dirname "$0")/program_home.sh"
program_home_start selvane-held

mkdir -p "$(dirname "$settings")"
python3 - "$settings" <<'EOF'
import json
import sys

cap = 16 * 1024 * 1024
record = {
    "hotkey": "Ctrl+Shift+M", "mute_hotkey": "Ctrl+M", "autostart": False,
    "dictation_mode": "toggle", "input_device": None, "language": "en",
    "engine": "auto", "cleanup": True, "bar_x": None, "bar_y": None,
    "dictionary": [], "snippets": [["padding", ""]],
    "auto_stop_silence_secs": 2.0, "whisper_fast": False, "ai_format": False,
    "ai_provider": "ollama", "ollama_model": "llama3.2:3b", "app_styles": [],
}
compact = lambda: json.dumps(record, separators=(",", ":"))
record["snippets"][0][1] = "p" * (cap - len(compact()))
text = compact()
assert len(text) == cap
with open(sys.argv[1], "w") as f:
    f.write(text)
EOF
before="$(sha256sum <"$settings")"

write_settings_probe <<'EOF'
  let refused = false;
  let filled = false;
  let shown = null;
  api.invoke = function (call, args) {
    const reply = invoke.call(api, call, args);
    if (call === "set_cleanup") {
      reply.then(() => console.log("PAGE-CHECK set_cleanup taken"), (error) => {
        console.log(`PAGE-CHECK set_cleanup refused: ${error}`);
        refused = true;
      });
    }
    return reply;
  };
  const switchOf = () => document.getElementById("cleanup");
  // Once the page is filled in, the switch's position after the refusal.
  const watch = () => {
    const position = switchOf().checked ? "on" : "off";
    if (refused && position !== shown) console.log(`PAGE-CHECK clean-up switch after the refusal: ${(shown = position)}`);
    if (!filled && document.getElementById("state").className !== "" && position === "on") {
      filled = true;
      console.log("PAGE-CHECK page filled");
    }
    setTimeout(watch, 250);
  };
  watch();
EOF
export SELVANE_PAGE_CONSOLE=1 SELVANE_TEST_PROBE_SCRIPT="$home/probe.js"
export SELVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json

program_start "$exe"
# Generous limits: the page takes in a 16 MiB settings reply on a loaded machine.
wait_for() {
  local what="$1" tries="$2"
  for _ in $(seq "$tries"); do
    grep -q "$what" "$log" && return 0
    sleep 0.2
  done
  return 1
}
if ! wait_for "PAGE-CHECK page filled" 600; then
  echo "the page did not fill in (a test build is needed)"; tail -c 4000 "$log"; exit 1
fi

press_cleanup_switch

if ! wait_for "PAGE-CHECK set_cleanup refused" 300; then
  echo "clean-up was not refused"; grep "PAGE-CHECK set_cleanup" "$log" || true; exit 1
fi
if ! wait_for "PAGE-CHECK clean-up switch after the refusal: on" 150; then
  echo "after the refusal the clean-up switch shows off, while the core keeps clean-up on"
  grep "PAGE-CHECK set_cleanup\|after the refusal" "$log" | sort | uniq -c
  exit 1
fi
if [ "$(sha256sum <"$settings")" != "$before" ]; then
  echo "settings.json changed"; exit 1
fi
echo "clean-up refused by a full settings.json; the switch shows on again"
