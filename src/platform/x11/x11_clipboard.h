#pragma once
// Clipboard on X11: the CLIPBOARD selection, held by a thread of its own
// with its own display connection and an invisible window. While we own the
// selection that thread serves our text to other programs as UTF8_STRING,
// TEXT and STRING (and TARGETS, TIMESTAMP, and MULTIPLE, through which
// clipboard managers fetch), large texts in INCR chunks; it reads other
// programs' text as UTF8_STRING, else STRING, within kReadLimit overall.
//
// Threads: text() and set_text() from any thread except the GTK main
// thread; each waits for the clipboard thread's answer (text() at most about
// kReadLimit). The text stays on the clipboard while this object lives;
// hand_over() lets the clipboard manager keep it after that, and
// owned_text() gives it to a keeper (clipboard_keeper.h) where none does.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace selvane::platform {

// What became of the text we own when the program ends (hand_over).
enum class HandOver {
  NotOwned,   // we hold nothing on the clipboard: nothing to keep
  NoManager,  // no clipboard manager runs: the text goes with us
  Saved,      // the manager took the text
  Refused,    // the manager answered that it could not take it
  NoAnswer,   // no answer by the deadline (from the manager, or a read
              // under way kept the clipboard thread busy until then)
  PasteUnderWay,  // (hand_clipboard_over) a paste under way had not ended
                  // by the deadline: the manager was never asked
};

// The text we own on the clipboard, and the server time we took it at.
struct OwnedText {
  std::string text;
  std::uint32_t since = 0;
};

class X11Clipboard final : public Clipboard {
 public:
  using Clock = std::chrono::steady_clock;
  // A whole read of another program's text, INCR chunks and the fallback
  // to STRING included: an owner that keeps trickling chunks cannot hold a
  // paste (or the exit behind it) any longer.
  static constexpr std::chrono::milliseconds kReadLimit{1000};
  // The whole of the exit's clipboard work: a paste's restore or a read
  // under way, then the clipboard manager's answer.
  static constexpr std::chrono::milliseconds kHandOverLimit{2000};

  // Connects to $DISPLAY and starts the clipboard thread.
  static Result<std::unique_ptr<X11Clipboard>> start();
  ~X11Clipboard() override;

  Result<std::string> text() override;
  Result<> set_text(std::string_view text) override;

  // At exit: when we own the clipboard, asks the desktop's clipboard manager
  // (the owner of CLIPBOARD_MANAGER) to take the text (SAVE_TARGETS) and
  // waits for its answer until `deadline`, serving its requests meanwhile.
  // A read under way finishes first, within the same deadline. Blocks the
  // caller (the main thread as the program ends) until `deadline` at most;
  // fails only when the clipboard thread has ended.
  Result<HandOver> hand_over(Clock::time_point deadline);

  // The text we own on the clipboard, as the server sees it now; nullopt
  // when another program (or nobody) owns it. Waits for the clipboard
  // thread until `deadline` at most (a read under way goes first).
  Result<std::optional<OwnedText>> owned_text(Clock::time_point deadline);

 private:
  class ClipboardThread;
  explicit X11Clipboard(std::unique_ptr<ClipboardThread> thread);
  std::unique_ptr<ClipboardThread> thread_;
};

}  // namespace selvane::platform
