#include "platform/x11/crossed_keys.h"

#include <vector>

namespace selvane::platform::x11 {

bool keys_were_crossed(std::span<const RawKeyEvent> seen, std::span<const SentKey> sent, std::uint64_t last_look,
                       int own_device) {
  if (sent.empty()) return false;
  const std::uint64_t last_key = sent.back().serial;
  std::vector<bool> matched(sent.size(), false);
  for (const RawKeyEvent& e : seen) {
    // Before our last look (it saw what they did), or with or after our last key.
    if (e.serial < last_look || e.serial >= last_key) continue;
    bool ours = false;
    for (std::size_t i = 0; e.device == own_device && i < sent.size() && !ours; ++i) {
      const SentKey& k = sent[i];
      if (!matched[i] && k.serial == e.serial && k.keycode == e.keycode && k.press == e.press) matched[i] = ours = true;
    }
    if (!ours) return true;
  }
  return false;
}

}  // namespace selvane::platform::x11
