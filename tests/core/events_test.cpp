/*
 * Checks the event names and JSON payload texts that the emit functions hand to a sink, using a
 * recording sink that keeps them in order. State events go out whatever windows exist, while the
 * bar events are dropped unless the sink has a window called "bar". One test compares the core's
 * event names with those in the page scripts on disk, so it needs the source tree. The last one
 * emits from several threads into one sink.
 */
#include "core/events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/app.h"
#include "core/recording_event_sink.h"

namespace selvane {
namespace {

using Emitted = RecordingEventSink::Emitted;

TEST(Events, StateWithEmptyDetail) {
  RecordingEventSink sink;
  emit_state(sink, "transcribing", "");
  ASSERT_EQ(sink.size(), 1u);
  const auto e = sink.events()[0];
  EXPECT_EQ(e.event, "selvane://state");
  const auto payload = nlohmann::json::parse(e.payload);
  ASSERT_TRUE(payload.is_object());
  EXPECT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload["state"], "transcribing");
  EXPECT_EQ(payload["detail"], "");
  // The exact text also fixes the member order, which the parsed object does not keep: state comes
  // before detail.
  EXPECT_EQ(e.payload, R"({"state":"transcribing","detail":""})");
}

TEST(Events, StateGoesOutEvenWithoutTheBar) {
  RecordingEventSink sink;
  sink.set_windows({});
  emit_state(sink, "pasting", "typing\xe2\x80\xa6 \"x\"");
  ASSERT_EQ(sink.size(), 1u);
  // The ellipsis goes out as its raw UTF-8 bytes; only the quotes are escaped.
  EXPECT_EQ(sink.events()[0].payload, "{\"state\":\"pasting\",\"detail\":\"typing\xe2\x80\xa6 \\\"x\\\"\"}");
}

TEST(Events, PartialIsAJsonString) {
  RecordingEventSink sink;
  emit_partial(sink, "Listening\xe2\x80\xa6");
  emit_partial(sink, "line\nbreak");
  EXPECT_EQ(sink.events(), (std::vector<Emitted>{{"selvane://partial", "\"Listening\xe2\x80\xa6\""},
                                                 {"selvane://partial", "\"line\\nbreak\""}}));
}

TEST(Events, BarEventsNeedTheBarWindow) {
  RecordingEventSink sink;
  // A new sink already has the bar window, so it has to be taken away first.
  sink.remove_window("bar");
  emit_partial(sink, "x");
  emit_level(sink, 0.5f);
  emit_mode(sink, "muted");
  emit_has_last(sink);
  emit_bar_event(sink, event::kPartial, "\"y\"");
  EXPECT_EQ(sink.size(), 0u);

  sink.add_window("bar");
  emit_level(sink, 0.25f);
  emit_mode(sink, "listening");
  emit_has_last(sink);
  EXPECT_EQ(sink.events(), (std::vector<Emitted>{{"selvane://level", "0.25"},
                                                 {"selvane://mode", "\"listening\""},
                                                 {"selvane://haslast", "true"}}));
}

TEST(Events, ThroughTheAppHandle) {
  RecordingEventSink sink;
  App app;
  emit_state(app, "idle", "");  // no sink: nothing happens
  emit_partial(app, "x");
  app.events = &sink;
  emit_state(app, "idle", "typed \xe2\x9c\x93");
  emit_partial(app, "x");
  EXPECT_EQ(sink.count(event::kState), 1u);
  EXPECT_EQ(sink.payloads(event::kPartial), std::vector<std::string>{"\"x\""});
}

// Every event name a page script uses is one the core sends, and every name
// the core sends has a page that listens for it.
TEST(Events, ThePagesListenForTheNamesTheCoreSends) {
  std::set<std::string> sent;
  // This list is kept by hand: a new event constant must be added here, or a page that uses it
  // fails the comparison.
  for (const auto n : {event::kState, event::kDownloadProgress, event::kLevel, event::kMode, event::kPartial,
                       event::kHasLast})
    sent.emplace(n);
  std::set<std::string> used;
  const std::regex name(R"(selvane://[A-Za-z0-9_-]+)");
  const auto web = std::filesystem::path(SELVANE_SOURCE_DIR) / "web";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
    // Only scripts are searched, so a name that appears just in an HTML file does not count as
    // used.
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    // Matches are taken from the raw script text, so a name in a script comment counts too;
    // repeats collapse in the set.
    for (std::sregex_iterator it(script.begin(), script.end(), name), end; it != end; ++it) used.insert(it->str());
  }
  EXPECT_EQ(used, sent);
}

TEST(Events, ManyThreadsEmitAtOnce) {
  RecordingEventSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) emit_state(sink, "recording", "listening\xe2\x80\xa6");
    });
  for (auto& t : threads) t.join();
  // 4 threads times 500 events; a lost event would lower the count.
  EXPECT_EQ(sink.count(event::kState), 2000u);
}

}  // namespace
}  // namespace selvane
