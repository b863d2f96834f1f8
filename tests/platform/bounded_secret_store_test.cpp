// The time bound around the key store, against the in-memory store.
#include "platform/bounded_secret_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_store_fake.h"
#include "../support/log_capture.h"

namespace selvane::platform {
namespace {

using namespace std::chrono_literals;

// Waits until the fake's stuck call has returned and the bound has seen it.
bool settles(BoundedSecretStore& store) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    auto r = store.load();
    if (r || r.error().message.find("earlier call") == std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(BoundedSecretStore, AnswersPassThroughUnchanged) {
  auto inner = std::make_shared<FakeSecretStore>();
  BoundedSecretStore store(inner, 5s);
  ASSERT_TRUE(store.store("gsk_1"));
  EXPECT_EQ(**store.load(), "gsk_1");
  ASSERT_TRUE(store.erase());
  EXPECT_FALSE(store.load()->has_value());
  inner->set_available(false);
  auto r = store.erase();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().unavailable);  // "no store at all" stays what it is
  inner->set_available(true);
  inner->set_fail_store(true);
  r = store.store("gsk_2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "fake store: store failed");
}

// Each call of a store that does not answer ends after the limit with an
// error that is not "unavailable", one log line without the secret, and at
// most one call is ever left waiting on the store.
TEST(BoundedSecretStore, SilentStoreEndsEveryCallInBoundedTime) {
  auto inner = std::make_shared<FakeSecretStore>(std::string("gsk_old"));
  BoundedSecretStore store(inner, 100ms);
  struct Case {
    const char* what;
    std::function<std::optional<SecretError>()> call;
  };
  const Case cases[] = {
      {"reading the cloud key", [&]() -> std::optional<SecretError> {
         auto r = store.load();
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"storing the cloud key", [&]() -> std::optional<SecretError> {
         auto r = store.store("gsk_secret_never_logged");
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"deleting the cloud key", [&]() -> std::optional<SecretError> {
         auto r = store.erase();
         return r ? std::nullopt : std::optional(r.error());
       }},
  };
  for (const auto& c : cases) {
    inner->set_silent(true);
    test_support::LogCapture log;
    auto error = c.call();
    ASSERT_TRUE(error) << c.what;
    EXPECT_FALSE(error->unavailable) << c.what;
    const std::string line = std::string("key store did not answer within 100 ms; going on without it (") + c.what + ")";
    EXPECT_EQ(error->message, "credential store: " + line);
    EXPECT_EQ(log.all(), std::vector<std::string>{"[selvane] " + line + "\n"});
    // The first call still hangs: the next fails at once, without a second waiter.
    error = c.call();
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->message, std::string("credential store: key store has not answered an earlier call yet; "
                                          "going on without it (") + c.what + ")");
    EXPECT_EQ(inner->waiting(), 1);
    for (const auto& l : log.all()) EXPECT_EQ(l.find("gsk_"), std::string::npos) << l;
    inner->set_silent(false);
    ASSERT_TRUE(settles(store)) << c.what;
  }
  // The late store answer is dropped, but what the store did stands.
  EXPECT_FALSE(inner->secret().has_value());
  ASSERT_TRUE(store.store("gsk_new"));
  EXPECT_EQ(inner->secret(), "gsk_new");
}

// Callers that keep trying while the store stays silent (the key's
// re-reads, one a minute, and one per recording start) each get the error,
// but the log says so once per stall: again only after the store has
// answered and then gone silent anew.
TEST(BoundedSecretStore, ASilentStoreIsLoggedOncePerStall) {
  auto inner = std::make_shared<FakeSecretStore>(std::string("gsk_old"));
  BoundedSecretStore store(inner, 100ms);
  test_support::LogCapture log;
  const std::string timed_out = "[selvane] key store did not answer within 100 ms; going on without it (";
  const std::string refused = "[selvane] key store has not answered an earlier call yet; going on without it (";
  std::vector<std::string> expected;
  for (int stall = 0; stall < 2; ++stall) {
    inner->set_silent(true);
    ASSERT_FALSE(store.load());
    expected.push_back(timed_out + "reading the cloud key)\n");
    for (int i = 0; i < 5; ++i) {
      auto r = store.load_without_prompt();
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find("has not answered an earlier call yet"), std::string::npos);
      EXPECT_FALSE(store.erase());
    }
    expected.push_back(refused + "reading the cloud key)\n");
    EXPECT_EQ(log.all(), expected) << "stall " << stall;
    inner->set_silent(false);
    ASSERT_TRUE(settles(store));
    EXPECT_EQ(log.all(), expected) << "stall " << stall;
  }
}

}  // namespace
}  // namespace selvane::platform
