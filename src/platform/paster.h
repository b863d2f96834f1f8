#pragma once
// Pasting text into the focused application through the clipboard and a
// simulated Ctrl+V, putting the clipboard's previous text back afterwards.
// The real one is PasteQueue (paste_queue.h); in tests FakePaster.
//
// Threads: any thread except the GTK main thread; calls block (a paste takes
// about 0.7 s).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace selvane::platform {

// How a paste ended that sent its keys.
enum class Pasted {
  Typed,            // the Ctrl+V went out whole
  LeftOnClipboard,  // the person's keys crossed it: the text stays on the
                    // clipboard for them to paste, the earlier text is not put back
};

class Paster {
 public:
  virtual ~Paster() = default;
  // Puts text on the clipboard and returns the clipboard's previous text
  // (nullopt when it was empty, unreadable or not text), or the clipboard's
  // error text when the text could not be put there.
  virtual Result<std::optional<std::string>> set_clipboard_text(std::string_view text) = 0;
  // Clipboard, 80 ms, Ctrl+V, 600 ms, previous text back. Fails with the
  // clipboard's error (nothing else happened then) or the key simulator's.
  virtual Result<Pasted> paste_text(std::string_view text) = 0;
};

}  // namespace selvane::platform
