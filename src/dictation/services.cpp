/*
 * Supplies the real engine, rewrite, clock, sleep and thread functions that a Services starts
 * with, and the lookup that reaches the Services from an App.
 */
#include "dictation/services.h"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "engine/dispatch.h"

namespace selvane::dictation {

TimePoint steady_now() { return std::chrono::steady_clock::now(); }

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Result<std::string> transcribe_with_engine(const Engine& engine, std::span<const float> samples,
                                           std::string_view language, engine::CloudSilence& silence) {
  return engine_transcribe(engine, samples, language, &silence);
}

Result<std::string> rewrite_with_chat_model(const text::RewriteArgs& args) {
  return text::rewrite_text(args, text::RewriteOptions{});
}

void spawn_detached(std::function<void()> body) {
  try {
    // The body is moved into the thread, which outlives this call. Both handlers are needed, since
    // an exception leaving a thread's function would terminate the whole process.
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        logf("thread ended by an unexpected error: {}", e.what());
      } catch (...) {
        log_line("thread ended by an unexpected error");
      }
    }).detach();
  } catch (const std::system_error&) {
    log_line("failed to spawn thread");
    std::abort();
  }
}

Services& services(const App& app) {
  // A missing Services ends the process here, with a log line, so callers use the reference
  // without a check.
  if (app.dictation == nullptr) {
    log_line("dictation services missing from the application handle");
    std::abort();
  }
  return *app.dictation;
}

}  // namespace selvane::dictation
