// What a get_settings poll costs the main thread when settings.json is as
// large as its reader takes (the most any save can leave in memory): the
// copy under the settings lock, the reply text, and the whole command
// through the dispatcher. A realistic large record (a dictionary of 20,000
// entries) is measured beside it. Run by hand: bench_commands.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "commands/dispatcher.h"
#include "commands/settings_commands.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "core/settings_file.h"

namespace {

using namespace selvane;

std::size_t file_size(const Settings& s) { return serialize_settings(s).size(); }

// Adds pairs made by `pair(i)` to the dictionary while the file stays within
// the reader's cap.
template <typename Pair>
Settings filled_with_pairs(Pair pair) {
  Settings s = Settings::defaults();
  Settings one = Settings::defaults();
  one.dictionary.clear();
  const std::size_t empty = file_size(one);
  std::size_t size = file_size(s);
  for (std::size_t i = 0;; ++i) {
    auto p = pair(i);
    one.dictionary = {p};
    const std::size_t grows = file_size(one) - empty + 1;  // and a comma
    if (size + grows > kSettingsFileCap) break;
    size += grows;
    s.dictionary.push_back(std::move(p));
  }
  while (file_size(s) > kSettingsFileCap) s.dictionary.pop_back();
  return s;
}

// One string of the byte `c`, as long as the cap leaves room for; each byte
// takes `out_per_byte` bytes of file.
Settings filled_with_one_string(char c, std::size_t out_per_byte) {
  Settings s = Settings::defaults();
  s.snippets.emplace_back("big", "");
  const std::size_t room = kSettingsFileCap - file_size(s);
  s.snippets.back().second.assign(room / out_per_byte, c);
  return s;
}

enum Shape { kDictionary20k, kManyPairs, kOneString, kEscapes };

const Settings& shape(Shape which) {
  static const Settings dictionary20k = [] {
    Settings s = Settings::defaults();
    for (int i = 0; i < 20000; ++i)
      s.dictionary.emplace_back("heard phrase " + std::to_string(i), "Replacement phrase " + std::to_string(i));
    return s;
  }();
  static const Settings many = filled_with_pairs([](std::size_t i) {
    return std::pair{"w" + std::to_string(i), "W" + std::to_string(i)};
  });
  static const Settings one = filled_with_one_string('x', 1);
  // Control characters: six bytes of file and reply for each one.
  static const Settings escapes = filled_with_one_string('\x01', 6);
  switch (which) {
    case kDictionary20k: return dictionary20k;
    case kManyPairs: return many;
    case kOneString: return one;
    case kEscapes: return escapes;
  }
  return dictionary20k;
}

void label(benchmark::State& state, const Settings& s) {
  state.counters["file_MB"] = static_cast<double>(file_size(s)) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(commands::settings_reply(s).size()) / 1e6;
}

void BM_SettingsCopy(benchmark::State& state) {
  const Settings& s = shape(static_cast<Shape>(state.range(0)));
  for (auto _ : state) {
    Settings copy = s;
    benchmark::DoNotOptimize(copy);
  }
  label(state, s);
}

void BM_SettingsReply(benchmark::State& state) {
  const Settings& s = shape(static_cast<Shape>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(commands::settings_reply(s));
  label(state, s);
}

// The whole get_settings command as the bridge hands it over, up to the
// reply text the responder gets.
void BM_GetSettingsCommand(benchmark::State& state) {
  const Settings& s = shape(static_cast<Shape>(state.range(0)));
  AppState app_state(nullptr, "/nonexistent", nullptr, s);
  App app;
  app.state = &app_state;
  std::size_t replied = 0;
  for (auto _ : state) {
    commands::InvokeRequest request;
    request.command = "get_settings";
    request.window = "main";
    request.responder = commands::Responder([&](bool, std::string json) { replied = json.size(); });
    commands::handle_invoke(app, std::move(request));
  }
  benchmark::DoNotOptimize(replied);
  label(state, s);
}

// For comparison: the text a save writes.
void BM_SettingsFileText(benchmark::State& state) {
  const Settings& s = shape(static_cast<Shape>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(serialize_settings(s));
  label(state, s);
}

#define SHAPES ->Arg(kDictionary20k)->Arg(kManyPairs)->Arg(kOneString)->Arg(kEscapes)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_SettingsCopy) SHAPES;
BENCHMARK(BM_SettingsReply) SHAPES;
BENCHMARK(BM_GetSettingsCommand) SHAPES;
BENCHMARK(BM_SettingsFileText) SHAPES;

}  // namespace

BENCHMARK_MAIN();
