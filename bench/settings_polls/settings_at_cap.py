# Writes a settings.json just under the 16 MiB its reader takes, in the
# program's own pretty layout, filled with snippets.
# Usage: settings_at_cap.py <settings.json>
import json
import sys

cap = 16 * 1024 * 1024 - 4096
record = {
    "hotkey": "Ctrl+Shift+M", "mute_hotkey": "Ctrl+M", "autostart": False,
    "dictation_mode": "toggle", "input_device": None, "language": "en",
    "engine": "auto", "cleanup": True, "bar_x": None, "bar_y": None,
    "dictionary": [["selvain", "Selvane"]], "snippets": [],
    "auto_stop_silence_secs": 2.0, "whisper_fast": False, "ai_format": False,
    "ai_provider": "ollama", "ollama_model": "llama3.2:3b",
    "app_styles": [["slack", "chat"], ["outlook", "email"]],
}
def pair(i):
    return ["snippet %d" % i, "Expansion text number %d, long enough to be a real one." % i]


def text_with(n):
    record["snippets"] = [pair(i) for i in range(n)]
    return json.dumps(record, indent=2)


# The most snippets that fit, by halving.
low, high = 0, 1
while len(text_with(high)) <= cap:
    low, high = high, high * 2
while high - low > 1:
    mid = (low + high) // 2
    if len(text_with(mid)) <= cap:
        low = mid
    else:
        high = mid
text = text_with(low)
with open(sys.argv[1], "w") as f:
    f.write(text)
print("BENCH settings.json %d bytes, %d snippets" % (len(text), low))
