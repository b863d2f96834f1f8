/*
 * Replays short lists of broadcasts into a CurrentState and checks what a page that starts
 * listening afterwards is handed. Each row feeds its pairs in order through note_broadcast, then
 * asks for_new_listener about one event name.
 */
#include "shell/current_state.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

TEST(CurrentState, ANewListenerIsGivenTheLastStateModeAndHasLastBroadcast) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> broadcasts;
    std::string listens_to;
    // The exact payload text expected back; nullopt means the listener is given nothing, which is
    // not the same as an empty payload.
    std::optional<std::string> given;
  };
  const std::string error = R"({"state":"error","detail":"taken — rebind it in Settings"})";
  const std::string idle = R"({"state":"idle","detail":"typed ✓"})";
  // Payloads are JSON text, so a mode keeps its quotes: after "listening", a level of 0.5 and
  // "muted", a mode listener gets "muted", quotes included.
  const Case cases[] = {
      {"nothing sent yet", {}, "selvane://state", std::nullopt},
      {"one state", {{"selvane://state", error}}, "selvane://state", error},
      {"the last of several", {{"selvane://state", error}, {"selvane://state", idle}}, "selvane://state", idle},
      {"other events leave it", {{"selvane://state", error}, {"selvane://mode", "\"muted\""}}, "selvane://state",
       error},
      {"no mode sent yet", {{"selvane://state", error}}, "selvane://mode", std::nullopt},
      {"the mode", {{"selvane://mode", "\"listening\""}, {"selvane://state", error}}, "selvane://mode",
       "\"listening\""},
      {"the last mode",
       {{"selvane://mode", "\"listening\""}, {"selvane://level", "0.5"}, {"selvane://mode", "\"muted\""}},
       "selvane://mode", "\"muted\""},
      {"has last", {{"selvane://haslast", "true"}, {"selvane://mode", "\"muted\""}}, "selvane://haslast", "true"},
      {"no last yet", {{"selvane://mode", "\"muted\""}}, "selvane://haslast", std::nullopt},
      // Moments are not states: a page that listens late waits for the next.
      {"nor a level", {{"selvane://level", "0.5"}}, "selvane://level", std::nullopt},
      {"nor a partial", {{"selvane://partial", "\"hello\""}}, "selvane://partial", std::nullopt},
      {"nor progress", {{"selvane://download-progress", "{}"}}, "selvane://download-progress", std::nullopt},
  };
  for (const auto& c : cases) {
    // Fresh for each row: a shared object would still hold "true" from "has last" and fail "no
    // last yet", which expects nullopt.
    CurrentState current;
    for (const auto& [event, payload] : c.broadcasts) current.note_broadcast(event, payload);
    EXPECT_EQ(current.for_new_listener(c.listens_to), c.given) << c.name;
  }
}

}  // namespace
}  // namespace selvane::shell
