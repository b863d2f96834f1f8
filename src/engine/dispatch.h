#pragma once
// engine_transcribe: the one entry from the dictation core to any engine.
//
// Threads: the transcription job or the recording worker, holding
// AppState::engine_lock for the whole call (decodes are thus serialised and
// the Engine can't be swapped meanwhile). Blocks for the decode: seconds for
// the local engines, up to the cloud time limits and retry waits for Groq.
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engine/cloud_silence.h"
#include "engine/engine.h"

namespace selvane {

// 16 kHz mono samples and the language setting → text, or an error text.
// Fewer than 1600 samples: "utterance too short" without calling the engine.
// `silence`: the dictation's record of a cloud service that did not answer
// (cloud_silence.h), shared by its decodes; the local engines ignore it.
Result<std::string> engine_transcribe(const Engine& engine, std::span<const float> samples,
                                      std::string_view language, engine::CloudSilence* silence = nullptr);

}  // namespace selvane
