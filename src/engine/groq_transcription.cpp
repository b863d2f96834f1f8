/*
 * Sends one utterance to the Groq transcription service and returns the trimmed text. The samples
 * become a 16-bit WAV in memory, the WAV becomes the file part of a multipart form, and one
 * request object serves all attempts. A reply is judged in a fixed order: status, size, transfer
 * error, UTF-8, then JSON. Failures marked timed_out are noted in the dictation's CloudSilence,
 * which later calls read before they encode anything.
 */
#include "engine/groq_transcription.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/trim.h"
#include "core/utf8.h"
#include "net/base_url.h"
#include "net/http_client.h"
#include "net/loopback.h"

namespace selvane::engine {
namespace {

// WAV numbers are little-endian, so the lowest byte goes first whatever the host's order: 16000,
// or 0x3E80, is written as 80 3E 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

std::int16_t to_pcm16(float sample) {
  // NaN fails both comparisons below and would pass unclamped, and converting it to an integer is
  // undefined.
  if (std::isnan(sample)) return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  // The same factor for both signs keeps the result in range: -1.0 gives -32767, and 0.5 gives
  // 16383 from 16383.5.
  return static_cast<std::int16_t>(clamped * 32767.0f);  // truncates toward zero
}

void append_text_part(std::string& body, std::string_view name, std::string_view value) {
  body += "--";
  body += kGroqBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

}  // namespace

bool key_has_control_characters(std::string_view key) {
  for (char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

std::string encode_wav(std::span<const float> samples) {
  const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size() * 2);  // wraps like the header field
  std::string out;
  out.reserve(44 + samples.size() * 2);
  out += "RIFF";
  // The RIFF size counts what follows it: 36 header bytes and the samples. One second is 16000
  // samples, so 32000 data bytes and 32036 here.
  put_u32(out, 36u + data_size);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  // This field and the next three must agree: 16000 samples of 2 bytes make 32000 bytes per
  // second, in frames of 2 bytes and 16 bits.
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(s)));
  return out;
}

std::string groq_multipart_body(std::string_view wav, std::string_view language) {
  std::string body;
  body.reserve(wav.size() + 512);
  append_text_part(body, "model", kGroqTranscriptionModel);
  // "auto" is a setting of this program, not a language code, so no language part is sent for it.
  if (!language.empty() && language != "auto") append_text_part(body, "language", language);
  body += "--";
  body += kGroqBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += wav;
  body += "\r\n--";
  body += kGroqBoundary;
  // The two hyphens after the last boundary mark the end of the form.
  body += "--\r\n";
  return body;
}

Result<std::string> transcribe_groq(std::string_view key, std::span<const float> samples,
                                    std::string_view language, const GroqOptions& options) {
  // Tested before the key goes into a header, where a line break would end the header line early.
  if (key_has_control_characters(key)) return fail("groq: API key holds control characters");
  if (options.silence)
    if (std::optional<std::string> earlier = options.silence->error()) return fail(std::move(*earlier));
  // A request that waited out a limit, or failed to reach the service only
  // after a wait, found it silent: the dictation's later requests would
  // wait as long. Any other failure (refused, or a connection closed or
  // reset, however long after) loses only its own piece; the next request
  // tries again.
  const auto failed = [&](std::string error, bool timed_out) -> Result<std::string> {
    if (timed_out && options.silence) options.silence->note(error);
    return fail(std::move(error));
  };

  net::HttpRequest request;
  request.method = "POST";
  request.url = (options.base_url.empty() ? net::groq_base_url() : options.base_url) + std::string(kGroqTranscriptionPath);
  request.headers = {{"Authorization", "Bearer " + std::string(key)},
                     {"Content-Type", "multipart/form-data; boundary=" + std::string(kGroqBoundary)}};
  request.body = groq_multipart_body(encode_wav(samples), language);
  request.connect_timeout = options.connect_timeout;
  request.stall_timeout = options.stall_timeout;
  request.reply_timeout = options.reply_timeout;
  request.min_bytes_per_second = options.min_bytes_per_second;
  request.slow_window = options.slow_window;
  request.unsent_limit_bytes = kGroqUnsentBytes;
  request.follow_redirects = false;  // the key goes to the configured host only
  // A loopback address means this machine, which a proxy elsewhere could not reach under that
  // address.
  request.use_proxy = !net::is_loopback_url(request.url);

  constexpr int kMaxAttempts = 4;
  std::chrono::seconds wait{1};
  // The first three 429 replies lead to waits of 1, 2 and 4 seconds, 7 in all; a fourth falls
  // through to the HTTP error below.
  for (int attempt = 1;; ++attempt) {
    const auto [status, body, too_big, sent, timed_out] = net::http_read_limited(request, kGroqMaxReplyBytes);

    // With no status, the error comes from the transfer if it has one, else a fixed text stands
    // in.
    if (!status) return failed("groq: " + (sent ? std::string("no HTTP status") : sent.error()), timed_out);
    // Judged before size and transfer errors, so an error reply that was cut short is still
    // reported by its status.
    if (*status >= 400) {
      if (*status == 429 && attempt < kMaxAttempts) {
        logf("groq 429 rate-limited, retry in {}s", wait.count());
        // A caller that sets options.wait handles the pause itself; otherwise this thread sleeps.
        if (options.wait)
          options.wait(wait);
        else
          std::this_thread::sleep_for(wait);
        wait *= 2;
        continue;
      }
      return fail(fmt::format("groq: HTTP {}", *status));
    }
    if (too_big) return fail(fmt::format("groq: bad response: reply larger than {} bytes", kGroqMaxReplyBytes));
    // A status can arrive and the body still break off or stall, so the transfer is tested again
    // here and may count as silence.
    if (!sent) return failed("groq: bad response: " + sent.error(), timed_out);
    // Tested on the raw body, so that this case gets its own error text instead of a parser
    // message.
    if (!is_valid_utf8(body)) return fail("groq: bad response: reply is not valid UTF-8");

    nlohmann::json reply;
    try {
      reply = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("groq: bad json: ") + e.what());
    }
    if (reply.is_object()) {
      const auto it = reply.find("text");
      if (it != reply.end() && it->is_string()) return std::string(trim_white_space(it->get_ref<const std::string&>()));
    }
    // Valid JSON without a string under "text", such as {"text": null}, gives an empty transcript,
    // not an error.
    return std::string();
  }
}

Result<std::string> transcribe_groq(std::string_view key, std::span<const float> samples,
                                    std::string_view language) {
  return transcribe_groq(key, samples, language, GroqOptions{});
}

}  // namespace selvane::engine
