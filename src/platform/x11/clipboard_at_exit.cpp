/*
 * Saves the clipboard text we own when the process is about to go, and words the log lines about
 * how that went. hand_clipboard_over waits for a gap between pastes, offers the text to the
 * clipboard manager, and, if that leaves it with us, starts the keeper within the same gap. The
 * two note functions turn the two results into text, empty where there is nothing to report.
 */
#include "platform/x11/clipboard_at_exit.h"

namespace selvane::platform {

namespace {

// An error result counts as false, so the keeper is tried only after an outcome that says the text
// is still ours and nobody took it.
bool left_to_go(const Result<HandOver>& outcome) {
  return outcome && (*outcome == HandOver::NoManager || *outcome == HandOver::Refused ||
                     *outcome == HandOver::NoAnswer);
}

Result<Keeping> keep(X11Clipboard& clipboard, const std::filesystem::path& keeper,
                     X11Clipboard::Clock::time_point deadline) {
  auto owned = clipboard.owned_text(deadline);
  if (!owned) return fail(owned.error());
  // Null means we lost the clipboard after the manager's answer, so there is no text of ours left
  // to keep.
  if (!*owned) return Keeping::TakenMeanwhile;
  return start_clipboard_keeper(keeper, **owned, deadline);
}

}  // namespace

ClipboardLeft hand_clipboard_over(PasteQueue& pastes, X11Clipboard& clipboard,
                                  X11Clipboard::Clock::time_point deadline, PasteQueue::ThenPastes then,
                                  const std::filesystem::path& keeper) {
  // With a keeper and a deadline 3 s away, the manager has 2.5 s and the keeper the rest; without
  // one, the manager gets it all.
  const auto manager_deadline = keeper.empty() ? deadline : deadline - kKeeperStartTime;
  ClipboardLeft left;
  // The keeper starts in the same pause between pastes: none may take the
  // clipboard between the manager's answer and the keeper.
  const bool ran = pastes.run_between_pastes(manager_deadline, [&] {
    left.hand_over = clipboard.hand_over(manager_deadline);
    if (!keeper.empty() && left_to_go(left.hand_over)) left.keeping = keep(clipboard, keeper, deadline);
  }, then);
  if (!ran) left.hand_over = HandOver::PasteUnderWay;
  return left;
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
  // Reached only for a value outside the enumeration; the switch has no default.
  return "";
}

std::string keeping_note(const Result<Keeping>& outcome) {
  if (!outcome) return "clipboard not kept after the program ends: " + outcome.error();
  return "";
}

}  // namespace selvane::platform
