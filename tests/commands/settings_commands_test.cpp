// The plain settings commands through the dispatcher: what they store, that
// they save settings.json, and what a failed save leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "command_harness.h"
#include "../support/full_settings.h"
#include "commands/settings_commands.h"
#include "core/json_text.h"
#include "core/settings_file.h"

namespace selvane::commands::testing {
namespace {

using nlohmann::json;

// Reads settings.json back the way the program does at start.
Settings read_back(Harness& h) {
  auto parsed = deserialize_settings(h.settings_file_text());
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  Settings s = parsed.value_or(Settings{});
  s.groq_api_key = h.settings().groq_api_key;  // never in the file
  return s;
}

struct Setter {
  std::string command;
  std::string payload;
  std::function<void(Settings&)> expect;  // the change to the defaults
};

void PrintTo(const Setter& s, std::ostream* os) { *os << s.command << " " << s.payload; }

std::vector<Setter> setters() {
  return {
      {"set_cleanup", R"({"enabled": false})", [](Settings& s) { s.cleanup = false; }},
      {"set_cleanup", R"({"enabled": true})", [](Settings&) {}},
      // Other keys, "state" and "app" among them, are ignored.
      {"set_cleanup", R"({"Enabled": true, "enabled": false, "state": null, "app": 1})",
       [](Settings& s) { s.cleanup = false; }},
      {"save_bar_pos", R"({"y": 5, "x": 6, "z": "w", "state": {"bar_x": 1}})", [](Settings& s) { s.bar_x = 6, s.bar_y = 5; }},
      {"set_ai_provider", R"({"provider": "groq", "mode": "x"})", [](Settings& s) { s.ai_provider = "groq"; }},
      {"set_ai_format", R"({"enabled": true})", [](Settings& s) { s.ai_format = true; }},
      {"set_autostart", R"({"enabled": true})", [](Settings& s) { s.autostart = true; }},
      {"set_autostart", R"({"enabled": false})", [](Settings&) {}},
      {"set_auto_stop", R"({"secs": 2.5})", [](Settings& s) { s.auto_stop_silence_secs = 2.5f; }},
      {"set_auto_stop", R"({"secs": 0.7})", [](Settings& s) { s.auto_stop_silence_secs = 0.7f; }},
      {"set_auto_stop", R"({"secs": 3})", [](Settings& s) { s.auto_stop_silence_secs = 3.0f; }},
      {"set_auto_stop", R"({"secs": -1})", [](Settings& s) { s.auto_stop_silence_secs = 0.0f; }},
      {"set_auto_stop", R"({"secs": 0})", [](Settings& s) { s.auto_stop_silence_secs = 0.0f; }},
      {"set_auto_stop", R"({"secs": -0})", [](Settings& s) { s.auto_stop_silence_secs = 0.0f; }},
      {"set_auto_stop", R"({"secs": -0.0})", [](Settings& s) { s.auto_stop_silence_secs = 0.0f; }},
      {"set_auto_stop", R"({"secs": 1e-50})", [](Settings& s) { s.auto_stop_silence_secs = 0.0f; }},
      {"set_auto_stop", R"({"secs": 3.4028235e38})",
       [](Settings& s) { s.auto_stop_silence_secs = std::numeric_limits<float>::max(); }},
      {"save_bar_pos", R"({"x": -1920, "y": 40})", [](Settings& s) { s.bar_x = -1920, s.bar_y = 40; }},
      {"save_bar_pos", R"({"x": 2147483647, "y": -2147483648})",
       [](Settings& s) { s.bar_x = 2147483647, s.bar_y = -2147483647 - 1; }},
      {"set_dictionary", R"({"pairs": []})", [](Settings& s) { s.dictionary = {}; }},
      {"set_dictionary",
       R"({"pairs": [[" \t", "x"], ["a", ""], [" b ", " B "], ["a", ""], ["\u3000\u00a0", "y"], ["\u200b", "z"]]})",
       [](Settings& s) { s.dictionary = {{"a", ""}, {" b ", " B "}, {"a", ""}, {"\u200b", "z"}}; }},
      {"set_snippets", R"({"pairs": [["sig", "Best,\\nMe"], ["\n", "drop"]]})",
       [](Settings& s) { s.snippets = {{"sig", "Best,\\nMe"}}; }},
      {"set_snippets", R"({"pairs": [["  ", "a"]]})", [](Settings& s) { s.snippets = {}; }},
      {"set_app_styles",
       R"({"pairs": [["slack", "Chat"], ["code", " code\t"], ["jira", "tickets"], [" ", "email"], ["x", "default"],
                     ["y", "document"], [" mail ", "email"]]})",
       [](Settings& s) { s.app_styles = {{"code", " code\t"}, {"x", "default"}, {"y", "document"}, {" mail ", "email"}}; }},
      {"set_ai_provider", R"({"provider": "groq"})", [](Settings& s) { s.ai_provider = "groq"; }},
      {"set_ai_provider", R"({"provider": "ollama"})", [](Settings&) {}},
      {"set_ollama_model", R"({"model": "  mistral:7b\u3000"})", [](Settings& s) { s.ollama_model = "mistral:7b"; }},
      {"set_ollama_model", R"({"model": " \u2003\n"})", [](Settings& s) { s.ollama_model = "llama3.2:3b"; }},
      {"set_ollama_model", R"({"model": ""})", [](Settings& s) { s.ollama_model = "llama3.2:3b"; }},
      {"set_dictation_mode", R"({"mode": "push_to_talk"})", [](Settings& s) { s.dictation_mode = "push_to_talk"; }},
      {"set_dictation_mode", R"({"mode": "continuous"})", [](Settings& s) { s.dictation_mode = "continuous"; }},
      {"set_dictation_mode", R"({"mode": "toggle"})", [](Settings&) {}},
  };
}

class PlainSetters : public ::testing::TestWithParam<Setter> {};

// Every setter stores, saves (also an unchanged value) and answers null.
TEST_P(PlainSetters, StoreSaveAndAnswerNull) {
  const Setter& c = GetParam();
  Harness h;
  Settings expected = Settings::defaults();
  c.expect(expected);

  const Answer a = h.call_text(c.command, c.payload);

  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(h.settings(), expected);
  ASSERT_TRUE(h.settings_file_exists());
  EXPECT_EQ(h.settings_file_text(), serialize_settings(expected));
  EXPECT_EQ(read_back(h), expected);
}

// A failed save is the answer, and the new value stays in memory and is
// written by the next save that succeeds.
TEST_P(PlainSetters, FailedSaveKeepsTheValueInMemory) {
  const Setter& c = GetParam();
  Harness h;
  // The data directory's parent is a plain file: it can't be created.
  { std::ofstream(h.temp.path() / "blocker") << "x"; }
  AppState blocked(nullptr, h.temp.path() / "blocker" / "data", nullptr, Settings::defaults());
  h.app.state = &blocked;
  const auto save_error = save_settings(Settings::defaults(), blocked.data_dir, h.secrets);
  ASSERT_FALSE(save_error.has_value());
  Settings expected = Settings::defaults();
  c.expect(expected);

  const Answer a = h.call_text(c.command, c.payload);

  EXPECT_EQ(a.error(), save_error.error());
  EXPECT_EQ(blocked.settings_copy(), expected);
  const Answer got = h.call("get_settings");
  EXPECT_EQ(got.json, settings_reply(expected));

  // Once the folder can be written, any later save carries the change.
  h.app.state = &h.state;
  h.state.settings = blocked.settings_copy();
  ASSERT_TRUE(h.call("set_ai_format", {{"enabled", expected.ai_format}}).ok);
  EXPECT_EQ(read_back(h), expected);
}

// The get_settings reply is kept between polls: a reply read before a
// setter is never handed out after it, whether the save worked or not.
TEST_P(PlainSetters, RepliesAfterAChangeShowIt) {
  const Setter& c = GetParam();
  for (const bool save_fails : {false, true}) {
    Harness h;
    { std::ofstream(h.temp.path() / "blocker") << "x"; }
    AppState blocked(nullptr, h.temp.path() / "blocker" / "data", nullptr, Settings::defaults());
    if (save_fails) h.app.state = &blocked;
    Settings expected = Settings::defaults();
    c.expect(expected);
    ASSERT_EQ(h.call("get_settings").json, settings_reply(Settings::defaults()));
    ASSERT_EQ(h.call("get_settings").json, settings_reply(Settings::defaults()));

    EXPECT_EQ(h.call_text(c.command, c.payload).ok, !save_fails);

    EXPECT_EQ(h.call("get_settings").json, settings_reply(expected)) << "save fails: " << save_fails;
    EXPECT_EQ(h.call("get_settings").json, settings_reply(expected)) << "save fails: " << save_fails;
  }
}

INSTANTIATE_TEST_SUITE_P(All, PlainSetters, ::testing::ValuesIn(setters()));

// The reply text is built once per version of the record: polls of
// unchanged settings share it; any hold of the settings lock that is not a
// read-only one (the late cloud key, the hotkeys and the input device write
// under a plain lock) makes the next poll build it again.
TEST(SettingsReply, KeptUntilTheRecordChanges) {
  Harness h;
  AppState& state = h.state;
  const auto first = settings_reply_text(state);
  EXPECT_EQ(*first, settings_reply(Settings::defaults()));
  EXPECT_EQ(settings_reply_text(state), first) << "built again for unchanged settings";
  (void)state.settings_copy();
  EXPECT_EQ(settings_reply_text(state), first) << "a read-only copy counts as a change";

  const std::vector<std::pair<std::string, std::function<void()>>> writers = {
      {"lock_guard", [&] {
         std::lock_guard lock(state.settings_lock);
         state.settings.groq_api_key = "gsk_late";
       }},
      {"unique_lock", [&] {
         std::unique_lock lock(state.settings_lock);
         state.settings.input_device = "USB Headset";
       }},
      {"change_settings", [&] {
         std::lock_guard lock(state.settings_lock);
         (void)change_settings(state.settings, [](Settings& s) { s.mute_hotkey = "Alt+KeyQ"; },
                               [](const Settings&) -> Result<> { return fail("disk full"); });
       }},
  };
  auto before = first;
  for (const auto& [name, write] : writers) {
    write();
    const auto after = settings_reply_text(state);
    EXPECT_EQ(*after, settings_reply(state.settings_copy())) << name;
    EXPECT_NE(*after, *before) << name;
    EXPECT_EQ(settings_reply_text(state), after) << name;
    before = after;
  }
  EXPECT_NE(before->find("\"groq_key\":true"), std::string::npos);
}

// The kept text itself goes to the page's bridge: a poll of unchanged
// settings makes no copy of it on the way.
TEST(SettingsReply, HandedToTheBridgeWithoutACopy) {
  Harness h;
  const auto kept = settings_reply_text(h.state);
  for (int i = 0; i < 2; ++i) {
    const char* seen = nullptr;
    InvokeRequest request;
    request.command = "get_settings";
    request.window = "main";
    request.responder = Responder([&](bool ok, ReplyText json) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(json.view(), *kept);
      seen = json.view().data();
    });
    handle_invoke(h.app, std::move(request));
    EXPECT_EQ(seen, kept->data()) << "call " << i;
  }
}

// A change refused as too large for the file leaves the record, and so the
// reply, as they were.
TEST(SettingsReply, ARefusedChangeLeavesTheReply) {
  Harness h;
  const std::string before = h.call("get_settings").json;
  const std::string huge(kSettingsFileCap, 'x');
  const Answer a = h.call("set_ollama_model", {{"model", huge}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(h.call("get_settings").json, before);
}

// Values outside a value set are refused before the lock: nothing stored,
// nothing written, the text quoting the argument as received.
TEST(SettingsCommands, ValuesOutsideTheirSetAreRefused) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"set_ai_provider", " groq", "unknown provider:  groq"},
      {"set_ai_provider", "Groq", "unknown provider: Groq"},
      {"set_ai_provider", "openai", "unknown provider: openai"},
      {"set_ai_provider", "", "unknown provider: "},
      {"set_dictation_mode", "push-to-talk", "unknown dictation mode: push-to-talk"},
      {"set_dictation_mode", "Toggle", "unknown dictation mode: Toggle"},
      {"set_dictation_mode", "toggle ", "unknown dictation mode: toggle "},
  };
  for (const auto& [command, value, text] : cases) {
    Harness h;
    const std::string key = command == "set_ai_provider" ? "provider" : "mode";
    EXPECT_EQ(h.call(command, {{key, value}}).error(), text);
    EXPECT_EQ(h.settings(), Settings::defaults());
    EXPECT_FALSE(h.settings_file_exists());
  }
}

// A refusal quotes at most a cut prefix of a value the page chose, however
// long it is.
TEST(SettingsCommands, RefusalsQuoteALongValueCutShort) {
  const std::string big(1000000, 'v');
  const std::string cut = std::string(100, 'v') + "\u2026(1000000 bytes)";
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"set_dictation_mode", {{"mode", big}}, "unknown dictation mode: " + cut},
      {"set_ai_provider", {{"provider", big}}, "unknown provider: " + cut},
      {"set_cleanup", {{"enabled", big}},
       "invalid args `enabled` for command `set_cleanup`: invalid type: string \"" + cut + "\", expected a boolean"},
      {big, json::object(), "Command " + cut + " not found"},
  };
  for (const auto& [command, args, text] : cases) {
    Harness h;
    EXPECT_EQ(h.call(command, args).error(), text) << command.substr(0, 30);
    EXPECT_FALSE(h.settings_file_exists());
  }
}

// A pause too large for a 32-bit float would be stored as infinity, which
// settings.json can't hold: refused, nothing stored or written.
TEST(SettingsCommands, AutoStopBeyondTheFloatRangeIsRefused) {
  for (const std::string secs : {"1e39", "-1e39", "3.5e38", "1e308"}) {
    Harness h;
    const Answer a = h.call_text("set_auto_stop", R"({"secs": )" + secs + "}");
    EXPECT_FALSE(a.ok) << secs;
    EXPECT_FALSE(a.error().empty());
    EXPECT_EQ(h.settings().auto_stop_silence_secs, 2.0f);
    EXPECT_FALSE(h.settings_file_exists());
  }
}

// A change that would make settings.json larger than its reader takes is
// refused with a short text: nothing is stored, the file stays as it was,
// and a restart finds every setting.
TEST(SettingsCommands, AChangeThatWouldOutgrowTheSettingsFileIsRefused) {
  const std::string big(17 * 1024 * 1024, 'x');
  const std::vector<std::pair<std::string, json>> cases = {
      {"set_snippets", {{"pairs", json::array({json::array({"sign off", big})})}}},
      {"set_dictionary", {{"pairs", json::array({json::array({big, "y"})})}}},
      {"set_app_styles", {{"pairs", json::array({json::array({big, "chat"})})}}},
      {"set_ollama_model", {{"model", big}}},
  };
  for (const auto& [command, args] : cases) {
    Harness h;
    ASSERT_TRUE(h.call("set_cleanup", {{"enabled", false}}).ok);
    const Settings before = h.settings();
    const std::string file = h.settings_file_text();

    const Answer a = h.call(command, args);
    ASSERT_FALSE(a.ok) << command;
    EXPECT_NE(a.error().find("16 MiB"), std::string::npos) << a.error();
    EXPECT_LT(a.error().size(), 200u) << command;
    EXPECT_EQ(h.settings(), before) << command;
    EXPECT_EQ(h.settings_file_text(), file) << command;
    EXPECT_EQ(load_settings(h.data_dir, h.secrets), before) << command;
    // The next change saves as usual.
    ASSERT_TRUE(h.call("set_ai_format", {{"enabled", true}}).ok) << command;
    EXPECT_TRUE(read_back(h).ai_format) << command;
  }
}

// A few bytes are enough when the file is already full: the bar's position,
// the one change that comes without the page asking, is refused too.
TEST(SettingsCommands, AFullSettingsFileTakesNoChangeThatGrowsIt) {
  Harness h(selvane::testing::settings_with_room(3));
  ASSERT_TRUE(h.call("set_cleanup", {{"enabled", false}}).ok);
  const std::string file = h.settings_file_text();
  const Answer a = h.call("save_bar_pos", {{"x", -1920000}, {"y", 4000}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("16 MiB"), std::string::npos) << a.error();
  EXPECT_FALSE(h.settings().bar_x.has_value());
  EXPECT_EQ(h.settings_file_text(), file);
  // A change that does not grow it is taken.
  ASSERT_TRUE(h.call("set_cleanup", {{"enabled", true}}).ok);
  EXPECT_TRUE(read_back(h).cleanup);
}

TEST(SettingsCommands, AutostartSwitchesTheEntryFirst) {
  Harness h;
  ASSERT_TRUE(h.call("set_autostart", {{"enabled", true}}).ok);
  ASSERT_TRUE(h.call("set_autostart", {{"enabled", true}}).ok);
  ASSERT_TRUE(h.call("set_autostart", {{"enabled", false}}).ok);
  // Asked every time, also when the setting already holds the value.
  EXPECT_EQ(h.autostart.calls, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(h.autostart.entry);
}

TEST(SettingsCommands, AutostartFailureChangesNothing) {
  Harness h;
  h.autostart.failure = "Permission denied (os error 13)";
  EXPECT_EQ(h.call("set_autostart", {{"enabled", true}}).error(), "Permission denied (os error 13)");
  EXPECT_EQ(h.autostart.calls, std::vector<bool>{true});
  EXPECT_FALSE(h.settings().autostart);
  EXPECT_FALSE(h.settings_file_exists());
}

// settings.json at its cap takes no change that grows it, "false" being a
// byte longer than "true": the entry, switched first, goes back with the
// setting, so the two still agree.
TEST(SettingsCommands, AutostartRefusedByAFullSettingsFileLeavesTheEntryAsTheSetting) {
  Settings full = selvane::testing::settings_with_room(0);
  full.autostart = true;
  full.snippets.back().second += 'p';  // true is shorter: fill the byte again
  Harness h(full);
  h.autostart.entry = true;
  ASSERT_TRUE(save_settings(full, h.data_dir, h.secrets));
  const std::string file = h.settings_file_text();

  const Answer a = h.call("set_autostart", {{"enabled", false}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("16 MiB"), std::string::npos) << a.error();
  EXPECT_TRUE(h.settings().autostart);
  EXPECT_TRUE(h.autostart.entry);
  EXPECT_EQ(h.autostart.calls, (std::vector<bool>{false, true}));
  EXPECT_EQ(h.settings_file_text(), file);

  // A change the file takes switches the entry once, as ever.
  h.autostart.calls.clear();
  ASSERT_TRUE(h.call("set_autostart", {{"enabled", true}}).ok);
  EXPECT_EQ(h.autostart.calls, std::vector<bool>{true});
}

// A save that fails after the entry was switched keeps the new setting in
// memory, as every setter does: the entry stays with it, get_settings shows
// it, and the next save that works writes it to the file.
TEST(SettingsCommands, AutostartWhoseSaveFailsKeepsTheEntryWithTheSettingHeld) {
  for (const bool enabled : {true, false}) {
    Settings start = Settings::defaults();
    start.autostart = !enabled;
    Harness h(start);
    h.autostart.entry = !enabled;
    // A plain file where the data folder goes: settings.json can't be written.
    { std::ofstream(h.data_dir) << "x"; }

    const Answer a = h.call("set_autostart", {{"enabled", enabled}});
    ASSERT_FALSE(a.ok) << enabled;
    EXPECT_NE(a.error().find("os error"), std::string::npos) << a.error();
    EXPECT_EQ(h.settings().autostart, enabled);
    EXPECT_EQ(h.autostart.entry, enabled);
    EXPECT_EQ(h.autostart.calls, std::vector<bool>{enabled});
    EXPECT_EQ(json::parse(h.call("get_settings").json).at("autostart"), enabled);

    std::filesystem::remove(h.data_dir);
    ASSERT_TRUE(h.call("set_cleanup", {{"enabled", false}}).ok);
    EXPECT_EQ(read_back(h).autostart, enabled);
    EXPECT_EQ(h.autostart.entry, enabled);
  }
}

// The save runs while the settings lock is held, so saves never interleave
// and each writes a complete record.
TEST(SettingsCommands, SaveRunsUnderTheSettingsLock) {
  class LockProbe : public platform::FakeSecretStore {
   public:
    explicit LockProbe(SettingsLock& m) : lock_(m) {}
    SecretResult<> erase() override {
      held = !lock_.try_lock();
      if (!held) lock_.unlock();
      return FakeSecretStore::erase();
    }
    SecretResult<> store(std::string_view s) override {
      held = !lock_.try_lock();
      if (!held) lock_.unlock();
      return FakeSecretStore::store(s);
    }
    bool held = false;

   private:
    SettingsLock& lock_;
  };
  Harness h;
  LockProbe probe(h.state.settings_lock);
  h.app.secrets = &probe;
  ASSERT_TRUE(h.call("set_cleanup", {{"enabled", false}}).ok);
  EXPECT_TRUE(probe.held);
}

TEST(SettingsCommands, GetSettingsAnswersTheRecordWithoutTheKey) {
  Settings s = Settings::defaults();
  s.groq_api_key = "gsk_secret_value";
  s.bar_x = -5;
  s.bar_y = 7;
  s.input_device = "USB \"Mic\"";
  s.auto_stop_silence_secs = 0.7f;
  s.snippets = {{"sig", "Best,\\nMe"}};
  s.app_styles = {{"slack", "chat"}};
  Harness h(s);
  const Answer a = h.call("get_settings");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json,
            R"({"hotkey":"Ctrl+Shift+M","mute_hotkey":"Ctrl+M","autostart":false,"dictation_mode":"toggle",)"
            R"("input_device":"USB \"Mic\"","language":"en","engine":"auto","cleanup":true,"bar_x":-5,"bar_y":7,)"
            R"("dictionary":[["selvain","Selvane"]],"groq_key":true,"snippets":[["sig","Best,\\nMe"]],)"
            R"("auto_stop_silence_secs":0.7,"whisper_fast":false,"ai_format":false,"ai_provider":"ollama",)"
            R"("ollama_model":"llama3.2:3b","app_styles":[["slack","chat"]]})");
  EXPECT_EQ(a.json.find("gsk_secret_value"), std::string::npos);

  for (const std::string key : {"", " \t\u3000"}) {
    s.groq_api_key = key;
    Harness blank(s);
    EXPECT_EQ(json::parse(blank.call("get_settings").json)["groq_key"], false);
  }
  // A dictionary entry that looks like the next member does not move it.
  s.dictionary = {{",\"snippets\":", "x"}};
  Harness tricky(s);
  const json reply = json::parse(tricky.call("get_settings").json);
  EXPECT_EQ(reply["dictionary"][0][0], ",\"snippets\":");
  EXPECT_EQ(reply["groq_key"], false);
}

TEST(SettingsCommands, SavedBarPositionShowsInGetSettings) {
  Harness h;
  ASSERT_TRUE(h.call("save_bar_pos", {{"x", -1920}, {"y", 40}}).ok);
  const json reply = json::parse(h.call("get_settings").json);
  EXPECT_EQ(reply["bar_x"], -1920);
  EXPECT_EQ(reply["bar_y"], 40);
}

TEST(SettingsCommands, PermissionStatusAndPrivacyPane) {
  Harness h;
  EXPECT_EQ(h.call("permission_status").json, R"({"accessibility":"granted","microphone":"granted","relevant":false})");
  for (const std::string pane : {"microphone", "accessibility", "", "anything"}) {
    const Answer a = h.call("open_privacy_settings", {{"pane", pane}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "null");
  }
  EXPECT_FALSE(h.settings_file_exists());
}

}  // namespace
}  // namespace selvane::commands::testing
