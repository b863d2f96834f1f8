// What a get_settings poll costs when settings.json is as large as its
// reader takes (the most any save can leave in memory). The whole command
// is measured the way a page sees it: the dispatcher, the reply text, the
// bridge's encoding, the text handed to a JavaScript engine and parsed
// there, as the page does. Every large buffer is fresh memory each time
// (big allocations are never reused: M_MMAP_THRESHOLD is pinned), so each
// call pays its page faults as a first call does, not a warm loop's reused
// buffers. Polls of unchanged settings and polls after a change (the kept
// reply is then built again) are measured apart. The parts (the copy under
// the settings lock, the reply text, the file text) are measured beside it.
// A realistic large record (a dictionary of 20,000 entries) is measured
// with the shapes at the cap. Run by hand: bench_commands.
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>
#include <malloc.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "commands/dispatcher.h"
#include "commands/settings_commands.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "shell/gtk/page_reply.h"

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
    request.responder = commands::Responder([&](bool, commands::ReplyText json) { replied = json.view().size(); });
    commands::handle_invoke(app, std::move(request));
  }
  benchmark::DoNotOptimize(replied);
  label(state, s);
}

// A page's poll from its call to the value it gets: the command, the
// bridge's reply text, the string made for the page's engine and the page
// API's parse of it. Range 1: 1 when a setter changed the record before the
// poll (the reply is built again), 0 when nothing changed.
void BM_PagePoll(benchmark::State& state) {
  const Settings& s = shape(static_cast<Shape>(state.range(0)));
  const bool changed = state.range(1) != 0;
  AppState app_state(nullptr, "/nonexistent", nullptr, s);
  App app;
  app.state = &app_state;
  JSCContext* js = jsc_context_new();
  JSCValue* receive = jsc_context_evaluate(js, "(r) => JSON.parse(r.slice(1))", -1);
  bool flip = false;
  for (auto _ : state) {
    if (changed) {
      std::lock_guard lock(app_state.settings_lock);
      app_state.settings.cleanup = (flip = !flip);
    }
    JSCValue* received = nullptr;
    commands::InvokeRequest request;
    request.command = "get_settings";
    request.window = "main";
    request.responder = commands::Responder([&](bool ok, commands::ReplyText json) {
      JSCValue* reply = shell::gtk::page_reply_value(js, ok, json.view());
      received = jsc_value_function_call(receive, JSC_TYPE_VALUE, reply, G_TYPE_NONE);
      g_object_unref(reply);
    });
    commands::handle_invoke(app, std::move(request));
    if (!received || !jsc_value_is_object(received)) state.SkipWithError("the page got no settings object");
    if (received) g_object_unref(received);
  }
  g_object_unref(receive);
  g_object_unref(js);
  label(state, s);
}

// The bridge's part of a reply, on the shell's main thread: the string made
// for the page's engine from the marked reply text (the webview then copies
// that string to the page's process).
void BM_BridgeHandOff(benchmark::State& state) {
  const Settings& s = shape(static_cast<Shape>(state.range(0)));
  const auto reply = commands::settings_reply(s);
  JSCContext* js = jsc_context_new();
  for (auto _ : state) {
    JSCValue* value = shell::gtk::page_reply_value(js, true, reply);
    benchmark::DoNotOptimize(value);
    g_object_unref(value);
  }
  g_object_unref(js);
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
BENCHMARK(BM_BridgeHandOff) SHAPES;
BENCHMARK(BM_PagePoll)
    ->ArgsProduct({{kDictionary20k, kManyPairs, kOneString, kEscapes}, {0, 1}})
    ->ArgNames({"shape", "changed"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFileText) SHAPES;

}  // namespace

int main(int argc, char** argv) {
  // Cold buffers: every large block is mapped fresh and returned at free.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
