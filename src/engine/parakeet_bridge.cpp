#include "engine/parakeet_bridge.h"

namespace selvane::engine {

// Stands in until the engine package is part of the build.
class ParakeetHandle {};

Result<std::shared_ptr<ParakeetHandle>> load_parakeet_model(const std::filesystem::path&) {
  return fail("the Parakeet engine is not part of this build");
}

Result<std::string> transcribe_parakeet(const ParakeetHandle&, std::span<const float>) {
  return fail("the Parakeet engine is not part of this build");
}

}  // namespace selvane::engine
