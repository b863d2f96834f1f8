#pragma once
// The clipboard as the program ends or restarts: the text we own (a paste's
// restored text, or text left there for the user) would go with the process,
// so it is handed to the clipboard manager, if one runs, and where none took
// it, to the clipboard keeper (clipboard_keeper.h). A paste under way
// finishes first, so that its restore has put the user's text back. One
// deadline bounds all of it.
//
// Threads: the main thread as the program ends (its event loop has stopped)
// or right before a restart; blocks until the deadline at most.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paste_queue.h"
#include "platform/x11/clipboard_keeper.h"
#include "platform/x11/x11_clipboard.h"

namespace selvane::platform {

// Of the deadline, what the keeper has at least to start and take the
// clipboard, should the clipboard manager not answer.
inline constexpr std::chrono::milliseconds kKeeperStartTime{500};

// What became of the text we own.
struct ClipboardLeft {
  // PasteUnderWay when the paste under way still ran at the manager's
  // deadline, NoAnswer when the manager (or a read under way) had not
  // answered by then.
  Result<HandOver> hand_over = HandOver::NoAnswer;
  // Set when no manager took the text we own and a keeper was asked to.
  std::optional<Result<Keeping>> keeping;
};

// Waits for the paste under way, then hands our text over: to the clipboard
// manager until kKeeperStartTime before `deadline`, and where it did not
// take it, to the keeper program `keeper` (none when empty) until
// `deadline`. The pastes waiting for their turn then go on (Resume) or wait
// until PasteQueue::resume (Stop: the program ends, or a restart replaces it).
ClipboardLeft hand_clipboard_over(PasteQueue& pastes, X11Clipboard& clipboard,
                                  X11Clipboard::Clock::time_point deadline, PasteQueue::ThenPastes then,
                                  const std::filesystem::path& keeper = {});

// The log line for an outcome that left our text to go with the process
// (without the "[selvane] " prefix); empty when there is nothing to say.
std::string hand_over_note(const Result<HandOver>& outcome);
// The log line for a keeper that could not keep our text; empty when it did,
// or when another program had taken the clipboard by then.
std::string keeping_note(const Result<Keeping>& outcome);

}  // namespace selvane::platform
