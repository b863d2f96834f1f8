/*
 * Runs the setters for engine, language and key, and the loading behind them, against a temporary
 * data folder and a fake secret store. A setter stores the new value, saves the settings and then
 * brings the slot for the loaded engine in line: it loads, empties or keeps it. The tests compare
 * the JSON reply, the engine held, the stored settings and the log lines. The slot is guarded by
 * engine_lock and the settings by settings_lock, and the tests take the same locks when they reach
 * into the state. The tests on real Parakeet files are built only when PARAKEET_FIXTURES is
 * defined.
 */
#include "engine/engine_loading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "commands/replies.h"
#include "core/app_state.h"
#include "engine/dispatch.h"
#include "engine/engine_choice.h"
#include "engine/parakeet_bridge.h"
#include "../support/full_settings.h"
#include "../support/log_capture.h"
#include "platform/secret_store_fake.h"
#include "../support/temp_dir.h"

namespace selvane::engine {
namespace {

using ::selvane::testing::TempDir;

using test_support::LogCapture;

namespace fs = std::filesystem;

class EngineLoadingTest : public ::testing::Test {
 protected:
  // Eight processors without VNNI are fixed here, so that "auto" resolves alike on every host and
  // never through the rule for weak machines. The app holds plain pointers to the state and the
  // secret store, both owned by this fixture.
  EngineLoadingTest() {
    set_machine_probe(MachineProbe{[] { return 8u; }, [] { return false; }});
    Settings s = Settings::defaults();
    s.engine = "auto";
    s.language = "en";
    state = std::make_unique<AppState>(nullptr, dir.path(), nullptr, s);
    app.state = state.get();
    app.secrets = &secrets;
  }
  ~EngineLoadingTest() override { set_machine_probe(std::nullopt); }

  // Copies a real model under the wanted name. The loader selects by file name, so one fixture can
  // serve as the English and as the multilingual model.
  void install_whisper(std::string_view file) {
    fs::create_directories(dir.path() / "models");
    fs::copy_file(WHISPER_TEST_MODEL, dir.path() / "models" / file, fs::copy_options::overwrite_existing);
  }
  // Enough for Parakeet to count as installed, but not enough to load it; several tests rely on
  // that difference.
  void install_parakeet_marker() { dir.touch(fs::path("models") / kParakeetDir / kParakeetMarker, "{}"); }
  bool held() {
    std::lock_guard lock(state->engine_lock);
    return state->loaded_engine != nullptr;
  }
  // Takes engine_lock itself and returns a copy of the name, so the text stays valid if the engine
  // is replaced later. An empty slot gives an empty string.
  std::string held_name() {
    std::lock_guard lock(state->engine_lock);
    return state->loaded_engine ? std::string(state->loaded_engine->name()) : "";
  }
  // Fills the slot directly, without settings, saving or loading, so a test can tell whether a
  // setter touched it.
  void hold(Engine e) {
    std::lock_guard lock(state->engine_lock);
    state->loaded_engine = std::make_shared<Engine>(std::move(e));
  }
  // The reply texts the dispatcher writes for these records.
  static std::string json(const ModelStatus& reply) { return commands::model_status_json(reply); }
  static std::string json(const Availability& reply) { return commands::exists_json(reply.exists); }

  TempDir dir;
  platform::FakeSecretStore secrets;
  std::unique_ptr<AppState> state;
  App app;
};

// A missing model is no error for the setter: the reply says that it does not exist and the
// setting is saved. The earlier engine has to leave the slot, or speech would go on to the cloud
// after the user chose Whisper.
TEST_F(EngineLoadingTest, SetEngineWhisperWithoutModelEmptiesTheSlot) {
  hold(Engine(Engine::Groq{"k"}));
  auto reply = set_engine(app, "whisper");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json(*reply), R"({"effective":"whisper","engine":"whisper","exists":false,"loaded":false})");
  EXPECT_FALSE(held());
  EXPECT_EQ(json(model_status(*state)), R"({"effective":"whisper","engine":"whisper","exists":false,"loaded":false})");
  EXPECT_TRUE(fs::exists(dir.path() / "settings.json"));
}

TEST_F(EngineLoadingTest, LoadsTheWhisperFixtureAndLogs) {
  install_whisper(kWhisperBaseEn);
  LogCapture log;
  auto reply = set_engine(app, "whisper");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json(*reply), R"({"effective":"whisper","engine":"whisper","exists":true,"loaded":true})");
  EXPECT_EQ(held_name(), "whisper");
  EXPECT_EQ(log.all(), std::vector<std::string>{"[selvane] engine 'whisper' loaded\n"});

  // "auto" resolving and a routed setting log their choice first.
  auto routed = set_language(app, "ja");  // whisper + ja: base.bin missing
  // Only the English file is installed and "ja" needs the multilingual one, so the call succeeds,
  // reports no model and empties the slot.
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ(json(*routed), R"({"exists":false})");
  EXPECT_FALSE(held());
  // Parakeet does not cover "ja" and there is no key, so this is routed to Whisper, whose file is
  // still missing at this point.
  ASSERT_TRUE(set_engine(app, "parakeet"));
  install_whisper(kWhisperBase);
  log.all();
  {
    LogCapture again;
    // Calls the loader directly, so that the inner capture sees the lines of one load and none
    // from a setter.
    ASSERT_TRUE(load_engine(app));
    EXPECT_EQ(again.all(), (std::vector<std::string>{
                                "[selvane] engine 'parakeet' can't transcribe 'ja' — routing to 'whisper'\n",
                                "[selvane] engine 'whisper' loaded\n"}));
  }
  ASSERT_TRUE(set_engine(app, "auto"));
  {
    LogCapture again;
    ASSERT_TRUE(load_engine(app));
    EXPECT_EQ(again.all(), (std::vector<std::string>{"[selvane] engine 'auto' (lang 'ja') resolved to 'whisper'\n",
                                                      "[selvane] engine 'whisper' loaded\n"}));
  }
}

// Ten million letters are logged as the first 100 and the byte count. No model is installed, so
// both loads fail after the choice has been logged, and the second must log it again.
TEST_F(EngineLoadingTest, AHugeLanguageIsLoggedCutOnEveryLoad) {
  {
    std::lock_guard lock(state->settings_lock);
    // Written straight into the state, which leaves the setter and the settings file out of the
    // test.
    state->settings.language = std::string(10'000'000, 'x');
  }
  LogCapture log;
  (void)load_engine(app);
  (void)load_engine(app);
  const std::string line = "[selvane] engine 'auto' (lang '" + std::string(100, 'x') +
                           "…(10000000 bytes)') resolved to 'whisper'\n";
  EXPECT_EQ(log.all(), (std::vector<std::string>{line, line}));
}

// Follows one key from entry to removal. The blanks and the line break around "gsk_abc" are
// trimmed before it reaches the settings, the secret store and the engine.
TEST_F(EngineLoadingTest, GroqEngineFollowsTheKey) {
  auto with_key = set_groq_key(app, "  gsk_abc \n");
  ASSERT_TRUE(with_key) << with_key.error();
  EXPECT_EQ(json(*with_key), R"({"exists":true})");  // "auto"/"en", nothing installed: the cloud
  EXPECT_EQ(held_name(), "groq");
  EXPECT_EQ(state->settings_copy().groq_api_key, "gsk_abc");
  EXPECT_EQ(secrets.secret(), "gsk_abc");

  auto groq = set_engine(app, "groq");
  ASSERT_TRUE(groq) << groq.error();
  EXPECT_EQ(json(*groq), R"({"effective":"groq","engine":"groq","exists":true,"loaded":true})");
  ASSERT_EQ(held_name(), "groq");
  {
    std::lock_guard lock(state->engine_lock);
    // The name was asserted before, as std::get throws when the variant holds another kind.
    EXPECT_EQ(std::get<Engine::Groq>(state->loaded_engine->kind()).key, "gsk_abc");
  }

  // A blank key clears the stored one. The engine setting stays "groq", so the slot is emptied and
  // the model is reported as not there.
  auto blank = set_groq_key(app, "   ");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(json(*blank), R"({"exists":false})");
  EXPECT_EQ(state->settings_copy().groq_api_key, "");
  EXPECT_FALSE(held());
  EXPECT_EQ(json(model_status(*state)), R"({"effective":"groq","engine":"groq","exists":false,"loaded":false})");

  // The setter above answered the missing key with exists false, while the loader called directly
  // returns it as an error.
  auto direct = load_engine(app);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "groq engine needs an API key — enter it in Settings");
}

// A line break inside the key is refused, unlike one at its end, which is trimmed. The earlier key
// must survive in both the settings and the secret store.
TEST_F(EngineLoadingTest, KeyWithControlCharactersIsRefusedAndNothingChanges) {
  ASSERT_TRUE(set_groq_key(app, "good"));
  auto bad = set_groq_key(app, "bad\r\nkey");
  ASSERT_FALSE(bad);
  EXPECT_EQ(state->settings_copy().groq_api_key, "good");
  EXPECT_EQ(secrets.secret(), "good");
  EXPECT_EQ(bad.error().find("bad"), std::string::npos) << "the key never appears in a reply";
}

// When the engine is Parakeet before and after a language change, nothing is reloaded, as the same
// model serves both languages. A Groq engine is put in the slot to show this: a reload would
// replace it or fail on the bare marker file.
TEST_F(EngineLoadingTest, ParakeetEngineIsKeptAcrossParakeetChanges) {
  install_parakeet_marker();
  hold(Engine(Engine::Groq{"stand-in"}));  // whatever is held stays
  auto reply = set_language(app, "fr");     // auto/en → auto/fr: parakeet both sides
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json(*reply), R"({"exists":true})");
  EXPECT_EQ(held_name(), "groq");

  // Without the marker, "auto" with "de" still resolves to Parakeet, as there is no other model
  // and no key. The reply turns to exists false, but the slot is left alone.
  fs::remove(dir.path() / "models" / kParakeetDir / kParakeetMarker);
  auto gone = set_language(app, "de");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(json(*gone), R"({"exists":false})");
  EXPECT_EQ(held_name(), "groq");
}

// The marker makes Parakeet count as installed, so a load is tried and fails. The old engine may
// leave the slot only once the new one is ready, so Whisper is still held.
TEST_F(EngineLoadingTest, FailedParakeetLoadKeepsTheHeldEngine) {
  install_whisper(kWhisperBaseEn);
  ASSERT_TRUE(set_engine(app, "whisper"));
  ASSERT_EQ(held_name(), "whisper");
  install_parakeet_marker();
  auto reply = set_engine(app, "parakeet");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("load parakeet: ")) << reply.error();
  EXPECT_EQ(held_name(), "whisper");
  // Here loaded is true because the slot is filled, although it holds Whisper and the effective
  // engine is Parakeet.
  EXPECT_EQ(json(model_status(*state)), R"({"effective":"parakeet","engine":"parakeet","exists":true,"loaded":true})");
}

// The Whisper text names the missing file and the Parakeet text the folder. "Parakeet" with a
// capital is not a listed name, yet the loader answers it with the Parakeet text.
TEST_F(EngineLoadingTest, MissingModelTexts) {
  struct Case {
    const char* engine;
    const char* language;
    std::string error;
  };
  const Case cases[] = {
      {"whisper", "de", "whisper model missing: " + (dir.path() / "models" / "ggml-base.bin").string()},
      {"parakeet", "de", "parakeet model missing: " + (dir.path() / "models" / kParakeetDir).string()},
      {"Parakeet", "en", "parakeet model missing: " + (dir.path() / "models" / kParakeetDir).string()},
  };
  for (const auto& c : cases) {
    {
      // The lock is confined to this block, so it is released before load_engine needs the
      // settings.
      std::lock_guard lock(state->settings_lock);
      state->settings.engine = c.engine;
      state->settings.language = c.language;
    }
    auto loaded = load_engine(app);
    ASSERT_FALSE(loaded) << c.engine;
    EXPECT_EQ(loaded.error(), c.error);
  }
}

// The setter does not check the name against a list: it is stored as given, and the missing model
// is reported in the reply, not as an error.
TEST_F(EngineLoadingTest, UnlistedEngineNameIsStoredAndReportedUnchanged) {
  auto reply = set_engine(app, "Parakeet");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json(*reply), R"({"effective":"Parakeet","engine":"Parakeet","exists":false,"loaded":false})");
  EXPECT_EQ(state->settings_copy().engine, "Parakeet");
}

TEST_F(EngineLoadingTest, SaveFailureKeepsTheValueAndSkipsTheReload) {
  hold(Engine(Engine::Groq{"k"}));
  // A file where the data folder should be makes every save fail.
  TempDir other;
  const fs::path blocked = other.touch("not-a-dir");
  // The data folder would lie below a regular file, so it cannot be created.
  AppState blocked_state(nullptr, blocked / "data", nullptr, state->settings_copy());
  {
    std::lock_guard lock(blocked_state.engine_lock);
    blocked_state.loaded_engine = std::make_shared<Engine>(Engine::Groq{"k"});
  }
  // The copy shares the secret store; only the state is exchanged.
  App blocked_app = app;
  blocked_app.state = &blocked_state;
  auto reply = set_engine(blocked_app, "whisper");
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());
  // The new value stays in memory although it did not reach the disk.
  EXPECT_EQ(blocked_state.settings_copy().engine, "whisper");
  std::lock_guard lock(blocked_state.engine_lock);
  EXPECT_NE(blocked_state.loaded_engine, nullptr) << "no reload after a failed save";
}

// With settings.json as large as its reader takes, a longer language would
// make a file the next start cannot read: refused, nothing stored or
// written, and the engine stays loaded.
TEST_F(EngineLoadingTest, ALanguageThatWouldOutgrowTheSettingsFileIsRefused) {
  // "de-AT" is three bytes longer than "en", one more than the room of two that is left.
  AppState full(nullptr, dir.path(), nullptr, selvane::testing::settings_with_room(2));
  {
    std::lock_guard lock(full.settings_lock);
    // This save has to succeed, so that there is a file to compare with after the refusal.
    ASSERT_TRUE(save_settings(full.settings, full.data_dir, secrets));
  }
  {
    std::lock_guard lock(full.engine_lock);
    full.loaded_engine = std::make_shared<Engine>(Engine::Groq{"k"});
  }
  const std::string file = selvane::testing::read_file(dir.path() / "settings.json");
  App full_app = app;
  full_app.state = &full;
  auto reply = set_language(full_app, "de-AT");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("16 MiB"), std::string::npos) << reply.error();
  EXPECT_EQ(full.settings_copy().language, "en");
  EXPECT_EQ(selvane::testing::read_file(dir.path() / "settings.json"), file);
  std::lock_guard lock(full.engine_lock);
  EXPECT_NE(full.loaded_engine, nullptr);
}

// Storing a setting and loading its engine must not interleave between setters. Otherwise one
// thread could store "groq" last while the other puts Whisper in the slot after it.
TEST_F(EngineLoadingTest, ConcurrentSettersEndWithTheEngineOfTheLastSettings) {
  install_whisper(kWhisperBaseEn);
  ASSERT_TRUE(set_groq_key(app, "key"));
  // Alternate between Whisper (a real load) and the cloud engine from two
  // threads; whatever the interleaving, the held engine matches the settings.
  std::thread a([&] {
    for (int i = 0; i < 4; ++i) (void)set_engine(app, "whisper");
  });
  std::thread b([&] {
    for (int i = 0; i < 4; ++i) (void)set_engine(app, "groq");
  });
  a.join();
  b.join();
  // Both settings are named like the engine they load, so the two names can be compared directly;
  // "auto" would not allow this.
  EXPECT_EQ(held_name(), state->settings_copy().engine);
}

// The key is checked for being blank but not trimmed here: " k " keeps its spaces. Trimming is
// done by set_groq_key.
TEST(NewGroqEngine, KeyKeptExactlyAsReceived) {
  auto engine = new_groq_engine(" k ");
  ASSERT_TRUE(engine);
  EXPECT_EQ(std::get<Engine::Groq>(engine->kind()).key, " k ");
  for (const char* blank : {"", "  ", "\t\n"}) {
    auto refused = new_groq_engine(blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "groq engine needs an API key — enter it in Settings");
  }
}

}  // namespace
}  // namespace selvane::engine

#ifdef PARAKEET_FIXTURES
namespace selvane::engine {
namespace {

// Loads a complete model folder and transcribes 48000 samples of a quiet sine tone. The words are
// not checked, only the form of the text and the segment times.
TEST_F(EngineLoadingTest, ParakeetFixtureLoadsAndTranscribes) {
  fs::create_directories(dir.path() / "models");
  fs::copy(fs::path(PARAKEET_FIXTURES) / "good", dir.path() / "models" / kParakeetDir, fs::copy_options::recursive);
  auto reply = set_engine(app, "parakeet");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json(*reply), R"({"effective":"parakeet","engine":"parakeet","exists":true,"loaded":true})");
  ASSERT_EQ(held_name(), "parakeet");

  std::vector<float> samples(16000 * 3, 0.0f);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  // Held to the end of the test, because the engine and the model reference below are used
  // straight from the slot.
  std::lock_guard lock(state->engine_lock);
  auto text = engine_transcribe(*state->loaded_engine, samples, "de");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("  "), std::string::npos);

  // The padding's segment times refer to the unpadded audio and never go negative.
  auto& model = std::get<Engine::Parakeet>(state->loaded_engine->kind()).model->model();
  // Default options add the padding, and zeros turn it off for comparison; the second run only has
  // to succeed.
  auto padded = transcribe_with_padding(model, samples, {});
  auto plain = transcribe_with_padding(model, samples, TranscribeOptions{0, 0});
  ASSERT_TRUE(padded) << padded.error().text();
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_TRUE(padded->segments);
  for (const auto& s : *padded->segments) {
    EXPECT_GE(s.start, 0.0f);
    EXPECT_GE(s.end, s.start);
  }
}

// The folder holds nothing but the marker, so the load gets past the check for a missing model and
// fails while reading it.
TEST_F(EngineLoadingTest, BrokenParakeetFolderGivesThePackageText) {
  install_parakeet_marker();
  auto loaded = load_engine(app);  // "auto"/"en" with the marker: Parakeet
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("load parakeet: ")) << loaded.error();
  // Longer than the prefix alone, so the reason for the failure must follow it.
  EXPECT_GT(loaded.error().size(), std::string("load parakeet: ").size());
}

}  // namespace
}  // namespace selvane::engine
#endif
