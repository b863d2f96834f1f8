/*
 * Maps the held alternative to a string literal, so the view outlives the Engine, and a new kind
 * without an overload here does not compile.
 */
#include "engine/engine.h"

namespace selvane {

std::string_view Engine::name() const {
  struct Visitor {
    std::string_view operator()(const Whisper&) const { return "whisper"; }
    std::string_view operator()(const Parakeet&) const { return "parakeet"; }
    std::string_view operator()(const Groq&) const { return "groq"; }
  };
  return std::visit(Visitor{}, kind_);
}

}  // namespace selvane
