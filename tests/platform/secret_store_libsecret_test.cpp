// The Secret Service implementation for real: runs under scripts/with-desktop,
// which provides a private D-Bus session with an unlocked gnome-keyring.
#include "platform/secret_store_libsecret.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <libsecret/secret.h>

#include "core/cloud_key_store.h"
#include "core/settings.h"
#include "platform/bounded_secret_store.h"
#include "../support/private_keyring.h"
#include "../support/temp_dir.h"

namespace selvane::platform {
namespace {

// A target of its own per process, so the test never touches a real key.
std::string test_target() { return "selvane-test-" + std::to_string(::getpid()); }

bool have_session_bus() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a && *a;
}

class Libsecret : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_session_bus()) {
      // CI always runs these under scripts/with-desktop: a missing bus there is a failure.
      if (std::getenv("CI")) FAIL() << "no D-Bus session bus";
      GTEST_SKIP() << "no D-Bus session: run under scripts/with-desktop";
    }
    ASSERT_TRUE(store_.erase()) << store_.erase().error().message;
  }
  void TearDown() override {
    if (have_session_bus()) (void)store_.erase();
  }
  LibsecretStore store_{test_target()};
};

TEST_F(Libsecret, StoreLoadReplaceErase) {
  auto r = store_.load();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->has_value());

  ASSERT_TRUE(store_.store("gsk_first")) << store_.store("gsk_first").error().message;
  r = store_.load();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<std::string>("gsk_first"));

  ASSERT_TRUE(store_.store("gsk_second \xc3\xa9"));
  EXPECT_EQ(**store_.load(), "gsk_second \xc3\xa9");

  // A second store object with the same target sees the same credential.
  LibsecretStore other(test_target());
  EXPECT_EQ(**other.load(), "gsk_second \xc3\xa9");

  ASSERT_TRUE(store_.erase());
  r = store_.load();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  ASSERT_TRUE(store_.erase());  // nothing to delete is no error
}

TEST_F(Libsecret, TargetsAreSeparate) {
  LibsecretStore other(test_target() + "-other");
  ASSERT_TRUE(store_.store("one"));
  auto r = other.load();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST_F(Libsecret, CloudKeyThroughTheSettingsFunctions) {
  ASSERT_TRUE(store_cloud_key(store_, "gsk_via_settings"));
  EXPECT_EQ(load_cloud_key(store_), "gsk_via_settings");
  ASSERT_TRUE(store_cloud_key(store_, ""));
  EXPECT_EQ(load_cloud_key(store_), "");
}

// The program reaches the Secret Service through the time bound, each call
// on a thread of its own: a running keyring answers every call as before.
TEST_F(Libsecret, ThroughTheTimeBoundAsTheProgramUsesIt) {
  BoundedSecretStore bounded(std::make_shared<LibsecretStore>(test_target()));
  for (const char* key : {"gsk_bounded_1", "gsk_bounded_2"}) {
    ASSERT_TRUE(store_cloud_key(bounded, key));
    EXPECT_EQ(load_cloud_key(bounded), key);
    EXPECT_EQ(**store_.load(), key);
  }
  ASSERT_TRUE(store_cloud_key(bounded, ""));
  EXPECT_EQ(load_cloud_key(bounded), "");
}

// A keyring of the test's own, on its own bus, where no unlock prompt can
// be shown. ctest runs each test in a process of its own; libsecret's
// connection to another bus, if any, is dropped first.
class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring_.started());
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    saved_bus_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_.address().c_str(), 1);
    secret_service_disconnect();
    ASSERT_TRUE(keyring_.store(kKey, test_target()));
    ASSERT_EQ(keyring_.lookup(test_target()), kKey);
  }
  void TearDown() override {
    secret_service_disconnect();
    if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static constexpr const char* kKey = "gsk_in_a_locked_keyring";
  selvane::testing::TempDir home_;
  selvane::testing::PrivateKeyring keyring_{home_.path()};
  std::optional<std::string> saved_bus_;
};

// A key the store holds but cannot unlock is a failed read, never "no key":
// the settings then leave the store alone, and the key is there once the
// keyring is unlocked. Only an unlocked keyring without a matching item
// reads as "no key".
TEST_F(LockedKeyring, AKeyThatStaysLockedIsAFailedReadNotNoKey) {
  LibsecretStore store(test_target());
  auto r = store.load();
  ASSERT_TRUE(r) << r.error().message;
  // Run alone (as ctest runs it), libsecret reaches the test's own keyring;
  // after other tests in the same process it may still hold the other bus.
  if (!r->has_value()) GTEST_SKIP() << "libsecret holds a connection to another bus: run this test alone";
  ASSERT_EQ(*r, std::optional<std::string>(kKey));
  ASSERT_TRUE(store.store(kKey));  // what libsecret learnt of the item while it was unlocked must not stick

  ASSERT_TRUE(keyring_.lock());
  ASSERT_TRUE(keyring_.locked());
  for (bool prompt : {true, false}) {
    r = prompt ? store.load() : store.load_without_prompt();
    ASSERT_FALSE(r) << "prompt " << prompt << ": read as " << (r->has_value() ? "a key" : "no key");
    EXPECT_FALSE(r.error().unavailable);
    EXPECT_EQ(r.error().message.find(kKey), std::string::npos);
  }
  // As the program reads it at start-up, and saves afterwards.
  BoundedSecretStore bounded(std::make_shared<LibsecretStore>(test_target()));
  CloudKeyStore keys(bounded);
  EXPECT_EQ(load_cloud_key(keys), "");
  EXPECT_FALSE(keys.known());
  EXPECT_TRUE(store_cloud_key(keys, ""));
  ASSERT_TRUE(keyring_.unlock());
  EXPECT_TRUE(store_cloud_key(keys, ""));
  EXPECT_EQ(keyring_.lookup(test_target()), kKey);
  auto again = keys.read_again();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, std::optional<std::string>(kKey));

  // Nothing matching in a keyring that shows every item: no key. Some
  // stores hide the items of a locked keyring: then nothing found is no
  // proof of no key.
  ASSERT_TRUE(store.erase());
  r = store.load();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->has_value());
  ASSERT_TRUE(keyring_.lock());
  r = store.load();
  EXPECT_FALSE(r) << "read as " << (r->has_value() ? "a key" : "no key");
}

// Without any session bus: the store is unavailable; an empty key still
// "stores" (nothing to store), a non-empty one is an error.
TEST(LibsecretUnavailable, NoSessionBus) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_value = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/selvane-no-bus", 1);
  const char* display = std::getenv("DISPLAY");
  const std::string saved_display = display ? display : "";
  ::unsetenv("DISPLAY");  // no X11 autolaunch of a bus either
  {
    LibsecretStore store(test_target());
    auto r = store.load();
    if (r) {
      GTEST_SKIP() << "libsecret reached a bus through a cached connection";
    } else {
      EXPECT_TRUE(r.error().unavailable) << r.error().message;
      EXPECT_EQ(load_cloud_key(store), "");
      EXPECT_TRUE(store_cloud_key(store, ""));
      auto s = store_cloud_key(store, "gsk_secret_never_shown");
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().find("gsk_secret_never_shown"), std::string::npos);
    }
  }
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  if (display) ::setenv("DISPLAY", saved_display.c_str(), 1);
}

}  // namespace
}  // namespace selvane::platform
