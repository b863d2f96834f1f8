// A cloud key that start-up could not read and a later read found: the
// record and the engine get it, saves keep it in the store, and the user's
// own set_groq_key always wins.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/app_state.h"
#include "core/cloud_key_recheck.h"
#include "core/cloud_key_store.h"
#include "engine/engine.h"
#include "engine/engine_choice.h"
#include "engine/engine_loading.h"
#include "platform/bounded_secret_store.h"
#include "platform/secret_store_fake.h"
#include "../support/ends_in_time.h"
#include "../support/full_settings.h"
#include "../support/log_capture.h"
#include "../support/temp_dir.h"

namespace selvane::engine {
namespace {

using namespace std::chrono_literals;
using platform::FakeSecretStore;
using test_support::ends_in_time;
using test_support::LogCapture;
using ::selvane::testing::TempDir;

class LateCloudKey : public ::testing::Test {
 protected:
  LateCloudKey() {
    set_machine_probe(MachineProbe{[] { return 8u; }, [] { return false; }});
    // The keyring holds the key and is silent while the program starts.
    fake->set_silent(true);
    Settings s;
    EXPECT_TRUE(ends_in_time([&] { s = load_settings(dir.path(), keys); }, [&] { fake->set_silent(false); }));
    s.engine = "groq";
    state = std::make_unique<AppState>(nullptr, dir.path(), nullptr, s);
    app.state = state.get();
    app.secrets = &keys;
    app.cloud_key = &keys;
    (void)load_engine(app);  // no key yet: no engine
  }
  ~LateCloudKey() override {
    fake->set_silent(false);
    set_machine_probe(std::nullopt);
  }

  std::string held_name() {
    std::lock_guard lock(state->engine_lock);
    return state->loaded_engine ? std::string(state->loaded_engine->name()) : "";
  }
  std::string held_key() {
    std::lock_guard lock(state->engine_lock);
    if (!state->loaded_engine) return "";
    auto* groq = std::get_if<Engine::Groq>(&state->loaded_engine->kind());
    return groq ? groq->key : "";
  }
  Result<> save() {
    std::lock_guard lock(state->settings_lock);
    state->settings.auto_stop_silence_secs = 3.0f;  // any setter: a store and a save
    return save_settings(state->settings, state->data_dir, *app.secrets);
  }
  bool wait_for(const std::function<bool()>& done) {
    return ends_in_time([&] {
      while (!done()) std::this_thread::sleep_for(2ms);
    });
  }

  TempDir dir;
  std::shared_ptr<FakeSecretStore> fake = std::make_shared<FakeSecretStore>(std::string("gsk_in_keyring"));
  platform::BoundedSecretStore bounded{fake, 200ms};
  CloudKeyStore keys{bounded};
  std::unique_ptr<AppState> state;
  App app;
};

TEST_F(LateCloudKey, AKeyFoundLateReachesTheEngineAndSavesKeepIt) {
  ASSERT_FALSE(keys.known());
  EXPECT_EQ(held_name(), "");
  LogCapture log;
  // A save while the keyring is still silent neither waits nor erases.
  ASSERT_TRUE(save());

  CloudKeyRecheck recheck(keys, [&](std::optional<std::string> key) { adopt_stored_key(app, std::move(key)); },
                          RecheckPauses{10ms, 40ms});
  fake->set_silent(false);  // the keyring answers again
  ASSERT_TRUE(wait_for([&] { return held_name() == "groq"; }));
  EXPECT_EQ(held_key(), "gsk_in_keyring");
  EXPECT_EQ(state->settings_copy().groq_api_key, "gsk_in_keyring");
  EXPECT_TRUE(engine_available(*state, "groq"));

  ASSERT_TRUE(save());
  EXPECT_EQ(fake->secret(), "gsk_in_keyring");
  EXPECT_EQ(fake->erases(), 0);
  EXPECT_TRUE(log.has("cloud key read from the key store after start-up; it is in use now"));
  for (const auto& line : log.all()) EXPECT_EQ(line.find("gsk_in_keyring"), std::string::npos) << line;
}

TEST_F(LateCloudKey, ClearingTheKeyWhileItIsUnknownErasesIt) {
  fake->set_silent(false);
  ASSERT_TRUE(wait_for([&] { return fake->waiting() == 0; }));
  auto cleared = set_groq_key(app, "");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(fake->secret(), std::nullopt);
  // A read that answers afterwards brings nothing back.
  adopt_stored_key(app, "gsk_in_keyring");
  EXPECT_EQ(state->settings_copy().groq_api_key, "");
  EXPECT_EQ(held_name(), "");
}

TEST_F(LateCloudKey, ANewKeyWhileItIsUnknownIsStoredAndWins) {
  fake->set_silent(false);
  ASSERT_TRUE(wait_for([&] { return fake->waiting() == 0; }));
  ASSERT_TRUE(set_groq_key(app, "gsk_new"));
  EXPECT_EQ(fake->secret(), "gsk_new");
  EXPECT_EQ(held_key(), "gsk_new");
  adopt_stored_key(app, "gsk_in_keyring");  // a read begun before the user's choice
  EXPECT_EQ(state->settings_copy().groq_api_key, "gsk_new");
  EXPECT_EQ(held_key(), "gsk_new");
}

// A record over the file's cap (read from a file that lacked keys the
// defaults then filled in) takes no change. A refused set_groq_key must not
// leave the unread key marked known: the next save would erase it.
TEST_F(LateCloudKey, ARefusedKeyChangeLeavesTheUnreadKeyAlone) {
  fake->set_silent(false);
  ASSERT_TRUE(wait_for([&] { return fake->waiting() == 0; }));
  Settings over = selvane::testing::settings_with_room(0);
  over.engine = "groq";
  over.snippets.back().second += "pp";
  {
    std::lock_guard lock(state->settings_lock);
    state->settings = over;
  }
  for (const std::string key : {"", "gsk_new"}) {
    auto refused = set_groq_key(app, key);
    ASSERT_FALSE(refused) << key;
    EXPECT_NE(refused.error().find("16 MiB"), std::string::npos) << refused.error();
    EXPECT_FALSE(keys.known()) << key;
  }
  // Smaller again: a save writes the file and leaves the stored key as it is.
  {
    std::lock_guard lock(state->settings_lock);
    state->settings.snippets.pop_back();
  }
  ASSERT_TRUE(save());
  EXPECT_EQ(fake->secret(), "gsk_in_keyring");
  EXPECT_EQ(fake->erases(), 0);
  EXPECT_EQ(fake->stores(), 0);
}

}  // namespace
}  // namespace selvane::engine
