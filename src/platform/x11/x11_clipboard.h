#pragma once
// Clipboard on X11: the CLIPBOARD selection, held by a thread of its own
// with its own display connection and an invisible window. While we own the
// selection that thread serves our text to other programs as UTF8_STRING,
// TEXT and STRING (and TARGETS, TIMESTAMP), large texts in INCR chunks; it
// reads other programs' text as UTF8_STRING, else STRING, within kReadLimit.
//
// Threads: text() and set_text() from any thread except the GTK main
// thread; each waits for the clipboard thread's answer (text() at most about
// kReadLimit). The text stays on the clipboard while this object lives.
#include <chrono>
#include <memory>

#include "platform/clipboard.h"

namespace selvane::platform {

class X11Clipboard final : public Clipboard {
 public:
  static constexpr std::chrono::milliseconds kReadLimit{1000};

  // Connects to $DISPLAY and starts the clipboard thread.
  static Result<std::unique_ptr<X11Clipboard>> start();
  ~X11Clipboard() override;

  Result<std::string> text() override;
  Result<> set_text(std::string_view text) override;

 private:
  class Keeper;
  explicit X11Clipboard(std::unique_ptr<Keeper> keeper);
  std::unique_ptr<Keeper> keeper_;
};

}  // namespace selvane::platform
