/*
 * Sends an utterance to whichever engine the variant holds and returns its text or error, with the
 * length test made first so that it is the same for each engine.
 */
#include "engine/dispatch.h"

#include "core/trim.h"
#include "engine/annotations.h"
#include "engine/groq_transcription.h"
#include "engine/parakeet_bridge.h"
#include "engine/whisper_path.h"

namespace selvane {

Result<std::string> engine_transcribe(const Engine& engine, std::span<const float> samples,
                                      std::string_view language, engine::CloudSilence* silence) {
  if (samples.size() < engine::kMinUtteranceSamples) return fail("utterance too short");
  struct Visitor {
    std::span<const float> samples;
    std::string_view language;
    engine::CloudSilence* silence;
    Result<std::string> operator()(const Engine::Whisper& w) const {
      // The result goes back as it comes; the other two branches pass their text through
      // strip_annotations here.
      return engine::transcribe_whisper(w.context, samples, language);
    }
    Result<std::string> operator()(const Engine::Groq& g) const {
      engine::GroqOptions options;
      // Only this branch gets the silence record, since only Groq depends on a service that may
      // not answer.
      options.silence = silence;
      auto text = engine::transcribe_groq(g.key, samples, language, options);
      if (!text) return text;
      return engine::strip_annotations(*text);
    }
    Result<std::string> operator()(const Engine::Parakeet& p) const {
      // The handle is a shared_ptr and may be null, and the call below dereferences it.
      if (!p.model) return fail("no Parakeet model");
      auto text = engine::transcribe_parakeet(*p.model, samples);
      if (!text) return text;
      return engine::strip_annotations(trim_white_space(*text));
    }
  };
  return std::visit(Visitor{samples, language, silence}, engine.kind());
}

}  // namespace selvane
