#pragma once
// Cloud transcription: 16 kHz mono samples → a WAV upload as a multipart form
// → the "text" of the JSON reply, retrying while the service answers 429.
//
// transcribe_groq blocks its thread for the uploads, the replies and the
// waits between attempts (the caller holds engine_lock meanwhile). It takes
// no lock and shares nothing between calls. The pure builders need nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "engine/cloud_silence.h"
#include "net/speed_floor.h"

namespace selvane::engine {

inline constexpr std::string_view kGroqTranscriptionPath = "/openai/v1/audio/transcriptions";
inline constexpr std::string_view kGroqTranscriptionModel = "whisper-large-v3-turbo";
inline constexpr std::string_view kGroqBoundary = "----lnrgglgTngoOywoxoed0k8s2v7n";
inline constexpr size_t kGroqMaxReplyBytes = 10 * 1024 * 1024;
// What of the upload may wait unsent in the socket: small enough that it
// drains within seconds on a slow uplink, large enough to keep a fast one busy.
inline constexpr size_t kGroqUnsentBytes = 32 * 1024;

// 16-bit PCM mono 16 kHz WAV; samples clamped to [-1, 1], scaled by 32767 and
// truncated toward zero; NaN gives 0.
std::string encode_wav(std::span<const float> samples);

// The whole multipart body around an encoded WAV file.
std::string groq_multipart_body(std::string_view wav, std::string_view language);

struct GroqOptions {
  std::string base_url;  // empty: net::groq_base_url()
  // A service that stops answering must not hold the engine lock forever,
  // yet a long dictation on a slow uplink may take minutes to upload: the
  // request ends once nothing was sent or received for stall_timeout, the
  // sent count following the bytes that leave the machine (kGroqUnsentBytes).
  // Once the whole upload was sent, the service transcribes it before it
  // answers: the reply gets reply_timeout to begin. Upload and reply each
  // end when they average less than the speed floor over a whole window, so
  // that no trickle holds the lock either.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(60)};
  std::uint64_t min_bytes_per_second = net::kFloorBytesPerSecond;
  std::chrono::milliseconds slow_window = net::kFloorWindow;
  // Waits between attempts; empty: sleep for real.
  std::function<void(std::chrono::seconds)> wait;
  // The dictation's record of a service that did not answer (none: this
  // call stands alone). When it holds an error the call ends with it at once,
  // sending nothing; a call that waited out one of the limits above, or
  // failed before any connection only after a wait (net::cost_a_wait),
  // notes its error there. Any other failure is not noted.
  CloudSilence* silence = nullptr;
};

Result<std::string> transcribe_groq(std::string_view key, std::span<const float> samples,
                                    std::string_view language, const GroqOptions& options);
Result<std::string> transcribe_groq(std::string_view key, std::span<const float> samples,
                                    std::string_view language);

// True when the key holds a control character (it would break the header).
bool key_has_control_characters(std::string_view key);

}  // namespace selvane::engine
