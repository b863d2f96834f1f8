#pragma once
// The program's side of the Parakeet engine package: loading the model folder
// and decoding with the default padding. Built without the package, loading
// fails with a clear text and nothing else is reachable.
//
// Threads: load on any thread, no lock; decode on the caller's thread with
// engine_lock held by the caller.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"

namespace selvane::engine {

class ParakeetHandle;

// The error is the package's error text (the caller adds "load parakeet: ").
Result<std::shared_ptr<ParakeetHandle>> load_parakeet_model(const std::filesystem::path& folder);

// The recognised text as the package returns it (not yet trimmed or
// stripped); the error is the package's error text.
Result<std::string> transcribe_parakeet(const ParakeetHandle& model, std::span<const float> samples);

}  // namespace selvane::engine
