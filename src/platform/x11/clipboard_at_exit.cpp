#include "platform/x11/clipboard_at_exit.h"

namespace selvane::platform {

Result<HandOver> hand_clipboard_over(PasteQueue& pastes, X11Clipboard& clipboard,
                                     X11Clipboard::Clock::time_point deadline, PasteQueue::ThenPastes then) {
  Result<HandOver> outcome = HandOver::NoAnswer;
  if (!pastes.run_between_pastes(deadline, [&] { outcome = clipboard.hand_over(deadline); }, then))
    return HandOver::PasteUnderWay;
  return outcome;
}

std::string hand_over_note(const Result<HandOver>& outcome) {
  if (!outcome) return "clipboard not handed to the clipboard manager: " + outcome.error();
  switch (*outcome) {
    case HandOver::NotOwned:
    case HandOver::NoManager:
    case HandOver::Saved:
      return "";
    case HandOver::Refused:
      return "clipboard manager refused to keep the clipboard";
    case HandOver::NoAnswer:
      return "clipboard manager did not answer in time";
    case HandOver::PasteUnderWay:
      return "a paste under way did not end in time; clipboard not handed to the clipboard manager";
  }
  return "";
}

}  // namespace selvane::platform
