#pragma once
// Engine: the loaded speech engine that the AppState holds in
// `loaded_engine` under `engine_lock`. One of three kinds:
//   Whisper  — a shared whisper.cpp context (weights only; every decode makes
//              its own state, which keeps the context alive while it runs);
//   Parakeet — the Parakeet model (its sessions and vocabulary);
//   Groq     — the cloud key exactly as received.
// An Engine never changes after it is made. Decodes through it are serialised
// by engine_lock (see dispatch.h), so the Engine needs no lock of its own.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

struct whisper_context;

namespace selvane {

namespace engine {
class ParakeetHandle;  // parakeet_bridge.h
}

class Engine {
 public:
  struct Whisper {
    std::shared_ptr<whisper_context> context;
  };
  struct Parakeet {
    std::shared_ptr<engine::ParakeetHandle> model;
  };
  struct Groq {
    std::string key;
  };
  using Kind = std::variant<Whisper, Parakeet, Groq>;

  explicit Engine(Kind kind) : kind_(std::move(kind)) {}

  const Kind& kind() const { return kind_; }
  // "whisper", "parakeet" or "groq".
  std::string_view name() const;

 private:
  Kind kind_;
};

}  // namespace selvane
