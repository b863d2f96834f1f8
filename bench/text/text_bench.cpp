// Speed of the clean-up chain on dictation-sized and long texts.
#include <benchmark/benchmark.h>

#include <string>

#include "text/cleanup.h"
#include "text/format_command.h"
#include "text/phrase.h"
#include "text/spoken_commands.h"

namespace {

using namespace selvane::text;

std::string dictation(std::size_t repeats) {
  std::string s;
  for (std::size_t i = 0; i < repeats; ++i) {
    // The literal is split after \xBC because a hex escape takes every hex digit that follows;
    // joined, it would swallow the "be" of "ber".
    s += "um so the build is green , new line sch\xC3\xB6n \xC3\xBC" "ber alles and the \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 "
         "test passed . ";
  }
  return s + "thanks for watching.";
}

void BM_ReplacePhrase(benchmark::State& state) {
  const std::string text = dictation(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(replace_phrase(text, "new line", "\n"));
  // Counts input bytes, whatever the length of the result.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplacePhrase)->Arg(4)->Arg(256);

void BM_RfindPhraseCi(benchmark::State& state) {
  const std::string text = dictation(static_cast<std::size_t>(state.range(0)));
  // This phrase does not occur in the text, so the case measured is a search that finds nothing.
  const std::string phrase = "a phrase longer than sixteen bytes";
  for (auto _ : state) benchmark::DoNotOptimize(rfind_phrase_ci(text, phrase));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RfindPhraseCi)->Arg(4)->Arg(256);

void BM_WholeChain(benchmark::State& state) {
  const std::string text = dictation(static_cast<std::size_t>(state.range(0)));
  // None of the dictionary or snippet keys occurs in the dictation text, so these steps are
  // measured looking for matches rather than replacing. The snippet value holds a backslash and
  // the letter n, not a line break.
  const PairList dictionary = {{"teh", "the"}, {"gpt", "GPT"}};
  const PairList snippets = {{"sign off", "Best,\\nAna"}};
  for (auto _ : state) {
    // Each step works on the output of the one before, yet the byte rate below is based on the
    // starting text.
    std::string s = strip_hallucinations(text);
    s = clean_transcript(s, dictionary);
    s = apply_spoken_commands(s);
    s = expand_snippets(s, snippets);
    benchmark::DoNotOptimize(detect_format_command(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WholeChain)->Arg(4)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
