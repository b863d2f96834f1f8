/*
 * Turns the stored mode text into an enum by exact comparison, done under the settings lock so the
 * string cannot change while it is read.
 */
#include "dictation/dictation_mode.h"

#include <mutex>

#include "core/app_state.h"

namespace selvane::dictation {

DictationMode dictation_mode_from(std::string_view text) {
  if (text == "push_to_talk") return DictationMode::PushToTalk;
  if (text == "continuous") return DictationMode::Continuous;
  return DictationMode::Toggle;
}

DictationMode current_dictation_mode(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return dictation_mode_from(state.settings.dictation_mode);
}

}  // namespace selvane::dictation
