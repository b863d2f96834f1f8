#pragma once
// Accelerator texts ("Ctrl+Shift+M") as the global-shortcut facility reads
// them: modifier names and one key, tokens joined by "+", case-insensitive.
// Pure; any thread.
#include <string_view>

#include "core/result.h"
#include "core/shortcut.h"

namespace selvane::platform {

// The Shortcut the text names: the modifier set and the key's canonical
// physical key-code name ("KeyM", "Digit5", "F5", "Space", ...). A key given
// as one character ("M", "5", ";") follows the layout: it is the key that
// types that character. Any other key name ("KeyM", "Semicolon") is the key
// at that place, whatever the layout. Two texts that name the same
// combination give equal Shortcuts. A malformed text gives a short
// description of what is wrong.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace selvane::platform
