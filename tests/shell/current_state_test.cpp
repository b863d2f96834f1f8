#include "shell/current_state.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

TEST(CurrentState, ANewListenerOfTheStateIsGivenTheLastStateBroadcast) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> broadcasts;
    std::string listens_to;
    std::optional<std::string> given;
  };
  const std::string error = R"({"state":"error","detail":"taken — rebind it in Settings"})";
  const std::string idle = R"({"state":"idle","detail":"typed ✓"})";
  const Case cases[] = {
      {"nothing sent yet", {}, "selvane://state", std::nullopt},
      {"one state", {{"selvane://state", error}}, "selvane://state", error},
      {"the last of several", {{"selvane://state", error}, {"selvane://state", idle}}, "selvane://state", idle},
      {"other events leave it", {{"selvane://state", error}, {"selvane://mode", "\"muted\""}}, "selvane://state",
       error},
      {"other events are not kept", {{"selvane://mode", "\"muted\""}, {"selvane://state", error}}, "selvane://mode",
       std::nullopt},
      {"nor progress", {{"selvane://download-progress", "{}"}}, "selvane://download-progress", std::nullopt},
  };
  for (const auto& c : cases) {
    CurrentState current;
    for (const auto& [event, payload] : c.broadcasts) current.note_broadcast(event, payload);
    EXPECT_EQ(current.for_new_listener(c.listens_to), c.given) << c.name;
  }
}

}  // namespace
}  // namespace selvane::shell
