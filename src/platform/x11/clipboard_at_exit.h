#pragma once
// The clipboard as the program ends or restarts: the text we own (a paste's
// restored text, or text left there for the user) would go with the process,
// so it is handed to the clipboard manager, if one runs. A paste under way
// finishes first, so that its restore has put the user's text back. One
// deadline bounds all of it.
//
// Threads: the main thread as the program ends (its event loop has stopped)
// or right before a restart; blocks until the deadline at most.
#include "platform/paste_queue.h"
#include "platform/x11/x11_clipboard.h"

namespace selvane::platform {

// Waits for the paste under way, then hands our text over; the pastes
// waiting for their turn then go on (Resume) or wait until
// PasteQueue::resume (Stop: the program ends, or a restart replaces it).
// NoAnswer when the deadline came first.
Result<HandOver> hand_clipboard_over(PasteQueue& pastes, X11Clipboard& clipboard,
                                     X11Clipboard::Clock::time_point deadline, PasteQueue::ThenPastes then);

}  // namespace selvane::platform
