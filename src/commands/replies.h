#pragma once
// The JSON texts with which page calls are resolved: compact, objects with
// their members in ascending byte order of the names. Pure: any thread.
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_bodies.h"

namespace selvane::commands {

inline constexpr std::string_view kNullReply = "null";

std::string model_status_json(const ModelStatus& status);
std::string ai_status_json(const AiStatus& status);
// {"exists":…}: the reply of set_language, set_whisper_fast and set_groq_key.
std::string exists_json(bool exists);
std::string string_list_json(const std::vector<std::string>& items);
// A text as a JSON string.
std::string string_json(std::string_view text);

}  // namespace selvane::commands
