#include "shell/tray_registration.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

using namespace std::chrono_literals;

TEST(TrayRegistration, AnEntryIsOursByItsNameAsRegisteredOrAsOurConnection) {
  const char* ours = "org.kde.StatusNotifierItem-42-1";
  const char* unique = ":1.17";
  struct Case {
    const char* entry;
    bool ours;
  };
  const Case cases[] = {
      {"org.kde.StatusNotifierItem-42-1", true},
      {"org.kde.StatusNotifierItem-42-1/StatusNotifierItem", true},
      {":1.17/StatusNotifierItem", true},
      {":1.17", true},
      // Another item of this process, and names that only begin alike.
      {"org.kde.StatusNotifierItem-42-12/StatusNotifierItem", false},
      {"org.kde.StatusNotifierItem-42", false},
      {":1.170/StatusNotifierItem", false},
      {":1.1", false},
      {"/StatusNotifierItem", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(watcher_entry_is_item(c.entry, ours, unique), c.ours) << c.entry;
  // A connection without a unique name known matches by the registered name only.
  EXPECT_FALSE(watcher_entry_is_item("", ours, ""));
  EXPECT_FALSE(watcher_entry_is_item("/x", ours, ""));
}

TEST(TrayRegistration, ATimedOutCallIsTriedAgainAFewTimesWithinTheFirstMinute) {
  const TrayRegistrationTiming timing;
  std::chrono::milliseconds at{0};
  int tries = 1;
  while (auto pause = next_registration_pause(timing, tries)) {
    at += timing.call_limit + *pause;
    ++tries;
  }
  EXPECT_GE(tries, 3);
  // The last try is made, and has its answer, within the first minute.
  EXPECT_LE(at + timing.call_limit, 60s);
  EXPECT_FALSE(next_registration_pause(timing, 0));
}

}  // namespace
}  // namespace selvane::shell
