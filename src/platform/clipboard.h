#pragma once
// The system clipboard's plain text. On X11 the CLIPBOARD selection, owned
// by a thread of its own (x11/x11_clipboard.h); in tests FakeClipboard.
//
// Threads: any thread except the GTK main thread (calls block). Each call
// waits for the clipboard thread's answer; text() waits at most the
// facility's read time limit for another program to hand over its text.
#include <string>
#include <string_view>

#include "core/result.h"

namespace selvane::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text. While the clipboard still holds what set_text
  // put there, that text, without asking anyone; otherwise the current
  // owner's text. Fails when the clipboard is empty, holds something other
  // than text, or its owner does not answer in time.
  virtual Result<std::string> text() = 0;
  // Makes text the clipboard's plain-text content, or fails with a readable
  // description.
  virtual Result<> set_text(std::string_view text) = 0;
};

}  // namespace selvane::platform
