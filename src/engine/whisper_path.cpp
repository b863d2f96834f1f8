/*
 * Loads a Whisper model for the CPU and turns samples into cleaned text. The loaded context is
 * shared, while each decode creates its own state and frees it at the end. Exceptions from
 * whisper.cpp's load, state creation and decode are caught and become error results, as do its
 * result codes. Both loading and decoding silence the library's log first.
 */
#include "engine/whisper_path.h"

#include <whisper.h>

#include <climits>
#include <mutex>

#include <fmt/format.h>

#include "core/trim.h"
#include "engine/annotations.h"
#include "engine/engine_choice.h"
#include "core/utf8.h"

namespace selvane::engine {
namespace {

constexpr const char* kNoContext = "Failed to create a new whisper context.";

void discard_log(enum ggml_log_level, const char*, void*) {}

struct StateDeleter {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

void silence_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(discard_log, nullptr); });
}

Result<Engine> load_whisper_model(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) return fail("bad model path");
  silence_whisper_log();

  whisper_context_params params = whisper_context_default_params();
  // Inference stays on the CPU, so the device number below selects nothing.
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {0, nullptr};
  params.dtw_mem_size = 134217728;

  whisper_context* raw = nullptr;
  try {
    raw = whisper_init_from_file_with_params_no_state(native.c_str(), params);
  } catch (...) {
    raw = nullptr;  // a malformed file can make the loader throw
  }
  if (!raw) return fail(std::string("load model: ") + kNoContext);
  // The last owner frees the context through whisper_free, so a decode that still holds a
  // reference keeps it alive.
  return Engine(Engine::Whisper{std::shared_ptr<whisper_context>(raw, whisper_free)});
}

int whisper_thread_count(unsigned processors) {
  if (processors == 0) return 4;
  // The test comes before the subtraction so that one processor gives 0 rather than a negative
  // count. 8 processors give 6 threads; 3 leave 1, which is raised to 2.
  const int rest = processors < 2 ? 0 : static_cast<int>(processors) - 2;
  return rest > 2 ? rest : 2;
}

std::string whisper_error_text(int code) {
  switch (code) {
    case 0:
      return {};
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
  }
}

Result<std::string> transcribe_whisper(const std::shared_ptr<whisper_context>& context,
                                       std::span<const float> samples, std::string_view language) {
  // 1600 samples are a tenth of a second at 16 kHz.
  if (samples.size() < kMinUtteranceSamples) return fail("utterance too short");
  // The decode call takes the sample count as an int, so a larger count must be refused before the
  // cast below.
  if (samples.size() > static_cast<size_t>(INT_MAX)) return fail(whisper_error_text(-2));
  // whisper.cpp takes the language as a C string.
  if (language.find('\0') != std::string_view::npos) return fail("language holds a NUL character");
  silence_whisper_log();

  // The state's own reference: the context outlives the decode even if the
  // engine is swapped out meanwhile.
  std::shared_ptr<whisper_context> ctx = context;
  // Declared after ctx, so it is destroyed first: the state is freed while its context still
  // exists.
  std::unique_ptr<whisper_state, StateDeleter> state;
  try {
    state.reset(whisper_init_state(ctx.get()));
  } catch (...) {
  }
  if (!state) return fail(kNoContext);

  // params.language only points into this copy, which must therefore live until the decode
  // returns; a string_view need not end in a NUL.
  const std::string lang(language);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.strategy = WHISPER_SAMPLING_GREEDY;
  params.greedy.best_of = 1;
  params.n_threads = whisper_thread_count(current_machine_probe().processor_count());
  params.language = lang.c_str();
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;

  int code;
  try {
    code = whisper_full_with_state(ctx.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  } catch (...) {
    code = -1000;  // no exception leaves the decode
  }
  // Giving up ownership here keeps the deleter from freeing the state a second time.
  if (code == -7) (void)state.release();  // whisper.cpp already freed the state
  if (code != 0) return fail(whisper_error_text(code));

  std::string joined;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
    // A segment with no text or with invalid UTF-8 is left out, and the rest of the transcript is
    // kept.
    if (!text || !is_valid_utf8(text)) continue;
    joined += text;
  }
  // Trimming comes first, so strip_annotations sees the joined text without outer white space.
  return strip_annotations(trim_white_space(joined));
}

}  // namespace selvane::engine
