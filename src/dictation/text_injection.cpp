/*
 * Carries text to the focused application through the services' paster, and runs the bar's
 * insert-last button. The button first picks its text, then hands it to a thread that sleeps
 * briefly, pastes and reports the outcome to the bar. Pieces left on the clipboard stay waiting
 * until a paste reports them typed.
 */
#include "dictation/text_injection.h"

#include <memory>
#include <mutex>

#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "dictation/services.h"
#include "platform/paster.h"

namespace selvane::dictation {
namespace {
constexpr std::string_view kNoPaster = "no paste facility";
}

platform::ForegroundTarget foreground_is_target(const App& app) {
  Services& sv = services(app);
  if (sv.foreground == nullptr) return platform::ForegroundTarget::Undetermined;
  return platform::foreground_target(sv.foreground->query());
}

Result<platform::Pasted> paste_text(const App& app, std::string_view text) {
  Services& sv = services(app);
  // A missing paster becomes an ordinary error, which callers report like a failed paste.
  if (sv.paster == nullptr) return fail(std::string(kNoPaster));
  return sv.paster->paste_text(text);
}

Result<std::optional<std::string>> set_clipboard_text(const App& app, std::string_view text) {
  Services& sv = services(app);
  if (sv.paster == nullptr) return fail(std::string(kNoPaster));
  return sv.paster->set_clipboard_text(text);
}

void report_not_typed(const App& app) {
  emit_state(app, "idle", "not typed — click your text box, then tap ⏎ (or Ctrl+V)");
  emit_partial(app, "not typed — click your text box, tap ⏎");
}

void bar_insert_last(const App& app) {
  // The last transcript may be a later piece that was typed; the pieces
  // that were not come first.
  std::optional<TextLeftOnClipboard::Waiting> pieces = services(app).text_left_on_clipboard.waiting();
  std::optional<std::string> text;
  if (pieces) {
    text = pieces->text;
  } else {
    std::lock_guard lock(app.state->last_transcript_lock);
    text = app.state->last_transcript;
  }
  if (!text) {
    log_line("insert-last: no transcript stored");
    return;
  }
  // The job holds its own copy of the text, so a later transcript cannot change what is pasted.
  // The shared pointer keeps the job alive until the thread is done.
  auto job = std::make_shared<InsertLastJob>(InsertLastJob{app, std::move(*text), std::move(pieces)});
  services(app).spawn([job] { run_insert_last(*job); });
}

void run_insert_last(const InsertLastJob& job) {
  services(job.app).sleep(kInsertLastDelay);
  logf("insert-last: pasting {} chars", job.text.size());
  auto pasted = paste_text(job.app, job.text);
  // Returns without calling typed(), so the pieces are not marked as delivered by a paste that did
  // not type them.
  if (pasted && *pasted == platform::Pasted::LeftOnClipboard) {
    log_line("insert-last: keys crossed by the user's — text left on clipboard");
    report_not_typed(job.app);
    return;
  }
  if (pasted) {
    // Only pieces picked up by bar_insert_last are marked; a repeated last transcript has none.
    if (job.pieces) services(job.app).text_left_on_clipboard.typed(*job.pieces);
    emit_state(job.app, "idle", "typed ✓");
    return;
  }
  logf("insert-last paste failed: {}", pasted.error());
  emit_state(job.app, "error", "paste failed: " + pasted.error());
}

}  // namespace selvane::dictation
