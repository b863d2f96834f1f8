#include "dictation/transcription_job.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/resample.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/log.h"
#include "dictation/debug_quote.h"
#include "dictation/services.h"
#include "dictation/text_injection.h"
#include "platform/foreground_window.h"
#include "text/app_style.h"
#include "text/cleanup.h"
#include "text/format_command.h"
#include "text/spoken_commands.h"
#include "vad/trim_silence.h"

namespace selvane::dictation {
namespace {

// The values the job reads from the settings, copied once at its start.
struct JobSettings {
  std::string language;
  bool cleanup = true;
  PairList dictionary;
  PairList snippets;
  bool ai_format = false;
  std::string ai_provider;
  std::string ollama_model;
  std::string groq_api_key;
  PairList app_styles;
};

JobSettings copy_settings(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  const Settings& s = state.settings;
  return {s.language,     s.cleanup,      s.dictionary,   s.snippets,  s.ai_format,
          s.ai_provider,  s.ollama_model, s.groq_api_key, s.app_styles};
}

std::string join_with_spaces(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

class Job {
 public:
  explicit Job(TranscriptionJob job)
      : job_(std::move(job)), app_(job_.app), state_(*app_.state), sv_(services(app_)) {}

  // On every path: the job ends its turn among this recording's jobs, so the
  // next one may deliver, and a stop clears busy, so a new recording may start.
  ~Job() {
    sv_.paste_order.finish(job_.ticket, delivered_);
    if (job_.ends_recording) state_.busy.store(false);
  }

  void run() {
    const auto started = sv_.now();
    const JobSettings settings = copy_settings(state_);

    std::optional<CaptureReply> reply = job_.reply.recv();
    if (!reply) return fail_job("receiving on a closed channel");

    Result<std::string> final_text = decode_remainder(*reply, settings.language);

    // Barrier: a segment decode still running holds the engine lock and
    // stores its text before letting go of it.
    { std::lock_guard engine(state_.engine_lock); }
    std::vector<std::string> parts;
    {
      std::lock_guard segments(state_.closed_segments_lock);
      parts.swap(state_.closed_segments);
    }

    if (!final_text) {
      if (parts.empty()) return fail_job(final_text.error());
      logf("remainder unavailable ({}); pasting closed segments", final_text.error());
    } else if (!final_text->empty()) {
      parts.push_back(std::move(*final_text));
    }

    std::string text = join_with_spaces(parts);
    text = text::strip_hallucinations(text);
    if (settings.cleanup) text = text::clean_transcript(text, settings.dictionary);
    text = text::apply_spoken_commands(text);
    text = text::expand_snippets(text, settings.snippets);

    if (settings.ai_format && job_.ends_recording && !text.empty()) text = rewrite(std::move(text), settings);

    logf("stop -> {} chars pasted after {} ms (final decode only; segments pre-decoded during pauses)",
         text.size(), std::chrono::duration_cast<std::chrono::milliseconds>(sv_.now() - started).count());
    deliver(text);
  }

 private:
  // The text of the audio captured after the last segment the worker closed:
  // silence trimmed, decoded under the engine lock; too little audio is no
  // text, and so is a rest without speech once the recording's speech was
  // taken before it: an engine given silence makes up words.
  Result<std::string> decode_remainder(CaptureReply& reply, const std::string& language) {
    if (!reply) return fail(reply.error());
    std::vector<float> mono = to_mono_16k(*reply);
    std::optional<std::vector<float>> speech = speech_span(mono, sv_.make_detector);
    if (!speech && sv_.speech_taken.taken(job_.ticket.recording)) return std::string();
    const std::vector<float> trimmed = speech ? std::move(*speech) : std::move(mono);
    if (trimmed.size() < kMinUtteranceSamples) return std::string();
    const std::shared_ptr<engine::CloudSilence> silence = sv_.cloud_silences.of(job_.ticket.recording);
    std::lock_guard engine(state_.engine_lock);
    if (!state_.loaded_engine) return fail("engine not loaded");
    return sv_.transcribe(*state_.loaded_engine, trimmed, language, *silence);
  }

  std::string rewrite(std::string text, const JobSettings& settings) {
    std::optional<text::FormatCommand> command = text::detect_format_command(text);
    std::string body = command ? command->body : text;
    std::optional<std::string> instruction;
    if (command) instruction = command->instruction;

    std::optional<std::pair<std::string, std::string>> window;
    if (sv_.foreground) window = platform::foreground_exe_and_title(*sv_.foreground);
    const text::ForegroundApp focused =
        window ? text::make_foreground_app(window->first, window->second) : text::ForegroundApp{};
    const text::WritingStyle style = text::match_app_style(focused.exe, focused.title, settings.app_styles);
    if (style == "default" && !instruction) return text;

    emit_state(app_, "transcribing", "formatting…");
    text::RewriteArgs args{settings.ai_provider, settings.ollama_model, settings.groq_api_key, style,
                           std::nullopt,         body};
    if (instruction) args.instruction = *instruction;
    Result<std::string> rewritten = sv_.rewrite(args);
    if (!rewritten) {
      logf("ai-format skipped ({}); pasting raw", rewritten.error());
      return text;
    }
    return std::move(*rewritten);
  }

  // Stores the text as the last transcript and pastes it, or parks it on the
  // clipboard when the focused window takes no text; in this job's turn among
  // the jobs of its recording, so the pieces of one recording land in order.
  void deliver(const std::string& text) {
    const bool continues = sv_.paste_order.wait_turn(job_.ticket);
    if (text.empty()) {
      log_line("transcription empty");
      report_done("(nothing recognized)");
      return;
    }
    {
      std::lock_guard lock(state_.last_transcript_lock);
      state_.last_transcript = text;
    }
    emit_has_last(app_);
    logf("recognized: {} -> pasting", debug_quote(text));

    if (foreground_is_target(app_) == platform::ForegroundTarget::NotTarget) {
      log_line("focused target not editable — parking text on clipboard");
      leave_on_clipboard(text, std::nullopt);
      return;
    }

    emit_state(app_, "pasting", "typing…");
    // A later piece of the same recording continues the text pasted before.
    const std::string pasting = continues ? " " + text : text;
    auto pasted = paste_text(app_, pasting);
    if (!pasted) {
      logf("paste failed: {}", pasted.error());
      emit_state(app_, "error", "paste failed: " + pasted.error());
      return;
    }
    if (*pasted == platform::Pasted::LeftOnClipboard) {
      log_line("paste keys crossed by the user's — text left on clipboard");
      leave_on_clipboard(text, pasting);
      return;
    }
    delivered_ = true;
    report_done("typed ✓");
  }

  // Leaves the text on the clipboard with the pieces of its recording that
  // were not typed either, joined, so that it replaces none of them there.
  // `on_clipboard`: what a crossed paste already left there.
  void leave_on_clipboard(const std::string& text, std::optional<std::string_view> on_clipboard) {
    const std::string waiting = sv_.text_left_on_clipboard.add(job_.ticket.recording, text);
    if (waiting != on_clipboard) {
      auto parked = set_clipboard_text(app_, waiting);
      if (!parked) {
        emit_state(app_, "error", "clipboard failed: " + parked.error());
        return;
      }
    }
    report_not_typed(app_);
  }

  // A piece that left nothing on the clipboard: while earlier pieces of its
  // recording wait there, the recording is still not all typed, and a later
  // piece's success must not hide that.
  void report_done(std::string_view detail) {
    if (sv_.text_left_on_clipboard.waiting_for(job_.ticket.recording)) {
      report_not_typed(app_);
      return;
    }
    emit_state(app_, "idle", detail);
  }

  // A job without text still waits for its turn, so its error shows in the
  // recording's order, not over a later piece's success.
  void fail_job(const std::string& error) {
    (void)sv_.paste_order.wait_turn(job_.ticket);
    logf("error: {}", error);
    emit_state(app_, "error", error);
  }

  TranscriptionJob job_;
  const App& app_;
  AppState& state_;
  Services& sv_;
  bool delivered_ = false;
};

}  // namespace

void run_transcription_job(TranscriptionJob job) { Job(std::move(job)).run(); }

}  // namespace selvane::dictation
