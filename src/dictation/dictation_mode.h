#pragma once
// The dictation mode, read from the settings at every use.
#include <string_view>

namespace selvane {
class AppState;
}

namespace selvane::dictation {

enum class DictationMode { Toggle, Continuous, PushToTalk };

// "push_to_talk" and "continuous" exactly; any other text is Toggle.
DictationMode dictation_mode_from(std::string_view text);

// Any thread; takes the settings lock while it reads the mode.
DictationMode current_dictation_mode(AppState& state);

}  // namespace selvane::dictation
