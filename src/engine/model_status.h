#pragma once
// The records the engine command bodies answer with; the dispatcher writes
// them as the pages' JSON replies (src/commands/replies.h). Pure.
#include <string>

namespace selvane::engine {

// Reply of model_status and set_engine.
struct ModelStatus {
  std::string engine;     // the engine setting as stored
  std::string effective;  // the engine the settings select now
  bool exists = false;    // its model files are present / a cloud key is saved
  bool loaded = false;    // an engine is held in memory
  bool operator==(const ModelStatus&) const = default;
};

// Reply of set_groq_key, set_language and set_whisper_fast: whether the new
// effective engine is available.
struct Availability {
  bool exists = false;
  bool operator==(const Availability&) const = default;
};

}  // namespace selvane::engine
