#pragma once
// The clipboard keeper: a small program of ours, installed beside the
// program, that serves the text we own on the clipboard once we are gone
// (where no clipboard manager took it), and ends as soon as another program
// takes the clipboard or the display closes. It loads the display's
// libraries and no more: no window of ours, no sound, no speech engine.
//
// It is handed the text through a socket on its standard input, never its
// arguments or environment, which any process list shows. It runs in a
// session of its own, so a signal to the program's process group does not
// reach it, and it forks away from us at once, so nothing has to wait for
// it. It takes the clipboard as of the time we took it: the server ignores
// that where another program has taken the clipboard since, so a copy the
// person made meanwhile stays theirs.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/x11/x11_clipboard.h"

namespace selvane::platform {

// Its file name, beside the program's.
inline constexpr std::string_view kClipboardKeeperName = "selvane-clipboard-keeper";

enum class Keeping {
  Kept,            // the keeper owns the clipboard and serves our text
  TakenMeanwhile,  // another program took the clipboard first: nothing to keep
};

// The program's side. Starts `program` with `owned` and waits until it owns
// the clipboard, within `deadline`. Fails with a readable text when it could
// not start, did not take the clipboard by then, or said why not.
//
// Threads: the main thread as the program ends or restarts (any thread but
// the clipboard's); blocks until `deadline` at most; no locks.
Result<Keeping> start_clipboard_keeper(const std::filesystem::path& program, const OwnedText& owned,
                                       std::chrono::steady_clock::time_point deadline);

// The keeper's side: its whole life, from `main`. Arguments: the server
// time the text was taken at and its length in bytes; the text comes on
// standard input, the answer goes to standard output.
int run_clipboard_keeper(int argc, char** argv);

}  // namespace selvane::platform
