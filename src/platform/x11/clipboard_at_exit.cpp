#include "platform/x11/clipboard_at_exit.h"

namespace selvane::platform {

Result<HandOver> hand_clipboard_over(PasteQueue& pastes, X11Clipboard& clipboard,
                                     X11Clipboard::Clock::time_point deadline, PasteQueue::ThenPastes then) {
  Result<HandOver> outcome = HandOver::NoAnswer;
  pastes.run_between_pastes(deadline, [&] { outcome = clipboard.hand_over(deadline); }, then);
  return outcome;
}

}  // namespace selvane::platform
