#pragma once
// Putting text into the focused application, and the bar's insert-last
// button.
//
// foreground_is_target, paste_text, set_clipboard_text: any thread except
// the GTK main thread (they wait for the display server and, for a paste,
// about 0.7 s). Pastes go through the services' Paster, which runs them one
// at a time. They take no AppState lock.
// bar_insert_last: the thread that runs page commands; takes the
// text_left_on_clipboard and last_transcript locks, one at a time, only to copy
// the text, starts a thread and returns.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "dictation/text_left_on_clipboard.h"
#include "platform/foreground_window.h"
#include "platform/paster.h"

namespace selvane::dictation {

inline constexpr std::chrono::milliseconds kInsertLastDelay{150};

// Not a target: no focused window, or the desktop or a dock/taskbar has it.
// Undetermined when the class can't be read, or there is no way to ask.
platform::ForegroundTarget foreground_is_target(const App& app);

// Clipboard, Ctrl+V, previous clipboard text back; or, when the person's
// keys crossed the Ctrl+V, the text left on the clipboard.
Result<platform::Pasted> paste_text(const App& app, std::string_view text);

// The state of a text the program could not type and left on the clipboard.
void report_not_typed(const App& app);

// Puts text on the clipboard; the clipboard's previous text, if any.
Result<std::optional<std::string>> set_clipboard_text(const App& app, std::string_view text);

struct InsertLastJob {
  App app;
  std::string text;
  // The pieces left on the clipboard that `text` is, when it is them.
  std::optional<TextLeftOnClipboard::Waiting> pieces;
};

// ⏎: the pieces of the last recording left on the clipboard, while any
// wait there; otherwise the last transcript again.
void bar_insert_last(const App& app);
void run_insert_last(const InsertLastJob& job);

}  // namespace selvane::dictation
