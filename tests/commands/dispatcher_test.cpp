// The dispatcher: names, answers exactly once, the other areas' bodies and
// their replies, the two commands answered from a thread of their own.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "command_harness.h"
#include "recording_bodies.h"

namespace selvane::commands::testing {
namespace {

// Each name is called with an empty payload, so a command that needs arguments may well be
// refused. The test asks only for one answer that is not the "not found" text. error() also works
// on a resolved call, giving "<resolved: ...>", so both outcomes go through the same comparison.
TEST(Dispatcher, KnowsExactlyTheThirtyOneCommands) {
  const auto names = command_names();
  const std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 31u);
  Harness h;
  auto log = std::make_shared<BodyLog>();
  // With these installed, a command that gets past its arguments finds a body to run.
  install_recording_bodies(h.bodies, log);
  for (std::string_view name : names) {
    const Answer a = h.call(std::string(name));
    EXPECT_EQ(a.times, 1) << name;
    EXPECT_NE(a.error(), fmt::format("Command {} not found", name));
  }
}

TEST(Dispatcher, UnknownNamesAreRejectedAsSent) {
  Harness h;
  // Near misses of real names: other case, a trailing space or newline, one letter more, a bare
  // prefix. Matching has to be exact, with no trimming or case folding.
  for (const std::string name : {"Get_settings", "get_settings ", "get_settingss", "", "set", "GET_SETTINGS",
                                 "plugin:event|listen", "get_settings\n", "bar_mute\xff"}) {
    const Answer a = h.call(name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.times, 1);
    // The byte 0xff is not valid UTF-8 and comes back replaced by U+FFFD, so the plain echo can't
    // match for this name; it has its own check after the loop.
    if (name != "bar_mute\xff") {
      EXPECT_EQ(a.error(), "Command " + name + " not found");
    }
  }
  // Invalid UTF-8 in a name still gives a valid JSON string.
  EXPECT_EQ(h.call("bar_mute\xff").error(), "Command bar_mute\xef\xbf\xbd not found");
}

// Until an area plugs its body in, its commands say so.
TEST(Dispatcher, MissingBodiesAreNotAvailableYet) {
  Harness h;
  h.app.bodies = nullptr;
  // Commands that need arguments get well-formed ones here, so that the missing body is what
  // refuses the call and not the argument check.
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"model_status", {}},          {"download_model", {}},        {"set_engine", {{"engine", "auto"}}},
      {"set_language", {{"language", "en"}}}, {"set_whisper_fast", {{"fast", true}}},
      {"set_groq_key", {{"key", "k"}}}, {"list_audio_devices", {}},  {"set_input_device", {}},
      {"set_hotkey", {{"hotkey", "Ctrl+M"}}}, {"set_mute_hotkey", {{"hotkey", "Ctrl+M"}}},
      {"suspend_shortcuts", {}},     {"resume_shortcuts", {}},      {"ai_status", {}},
      {"open_guide", {}},            {"bar_mute", {}},              {"bar_close", {}},
      {"bar_insert_last", {}}};
  for (const auto& [command, payload] : calls) {
    // An entry written as {} is a JSON null, which is swapped for the empty object that call()
    // sends by default.
    EXPECT_EQ(h.call(command, payload.is_null() ? nlohmann::json::object() : payload).error(),
              command + " is not available yet");
  }
  // An empty set of bodies is the same as none.
  CommandBodies empty;
  // Here the pointer is set but no member has been assigned, so the dispatcher has to check the
  // single body as well as the pointer.
  h.app.bodies = &empty;
  EXPECT_EQ(h.call("set_engine", {{"engine", "auto"}}).error(), "set_engine is not available yet");
  // Without a start-at-login facility set_autostart stores nothing.
  h.app.autostart = nullptr;
  EXPECT_EQ(h.call("set_autostart", {{"enabled", true}}).error(), "set_autostart is not available yet");
  // The default is false, so a stored true would show here.
  EXPECT_FALSE(h.settings().autostart);
}

// A body's error text goes to the page unchanged.
TEST(Dispatcher, BodyErrorsAreRejectedUnchanged) {
  Harness h;
  // The quotes and the dash have to survive being encoded as a JSON string and decoded again by
  // error().
  const std::string text = "hotkey \"Ctrl+M\" unavailable (BadAccess) \u2014 another app may own it";
  h.bodies.set_hotkey = [&](App, std::string) -> Result<> { return fail(text); };
  h.bodies.set_engine = [](App, std::string) -> Result<ModelStatus> { return fail("model load failed: \"x\""); };
  h.bodies.set_groq_key = [](App, std::string) -> Result<Availability> { return fail("store failed"); };
  h.bodies.open_guide = [](App) -> Result<> { return fail("guide window missing"); };
  h.bodies.download_model = [](App) -> Result<std::string> {
    return fail("groq has no model to download \u2014 enter your API key in Settings");
  };
  EXPECT_EQ(h.call("set_hotkey", {{"hotkey", "Ctrl+M"}}).error(), text);
  // "x" is no known engine, yet the body's own text comes back: the dispatcher leaves judging the
  // engine name to the body.
  EXPECT_EQ(h.call("set_engine", {{"engine", "x"}}).error(), "model load failed: \"x\"");
  EXPECT_EQ(h.call("set_groq_key", {{"key", "k"}}).error(), "store failed");
  EXPECT_EQ(h.call("open_guide").error(), "guide window missing");
  const Answer download = h.call("download_model");
  EXPECT_EQ(download.json, R"("groq has no model to download — enter your API key in Settings")");
  EXPECT_EQ(download.times, 1);
}

// An exception that escapes a body is a rejection with its text, on the
// calling thread and on the commands' own threads alike.
TEST(Dispatcher, EscapedExceptionsBecomeRejections) {
  Harness h;
  h.bodies.bar_mute = [](App) { throw std::runtime_error("capture thread gone"); };
  h.bodies.list_audio_devices = []() -> std::vector<std::string> { throw std::bad_alloc(); };
  h.bodies.download_model = [](App) -> Result<std::string> { throw std::runtime_error("disk full"); };
  h.bodies.ai_status = [](AppState&) -> AiStatus { throw std::logic_error("probe broke"); };
  // An int is not a std::exception and has no what() text, so the checks below ask only for a
  // single rejection and not for its wording.
  h.bodies.suspend_shortcuts = [](App) { throw 42; };

  Answer a = h.call("bar_mute");
  EXPECT_EQ(a.error(), "capture thread gone");
  EXPECT_EQ(a.times, 1);
  EXPECT_EQ(h.call("list_audio_devices").error(), "std::bad_alloc");
  // This body and the next run on threads of their own, where an exception that got out would end
  // the whole process through std::terminate.
  EXPECT_EQ(h.call("download_model").error(), "disk full");
  EXPECT_EQ(h.call("ai_status").error(), "probe broke");
  a = h.call("suspend_shortcuts");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.times, 1);
}

// An answer callback that throws does not escape and is not called twice.
TEST(Dispatcher, ThrowingResponderStaysContained) {
  Harness h;
  int calls = 0;
  InvokeRequest request;
  // This command needs no body and answers before handle_invoke returns, so the only throw comes
  // from the callback, and calls can be read without a lock.
  request.command = "permission_status";
  request.responder = Responder([&](bool, std::string) {
    ++calls;
    throw std::runtime_error("webview gone");
  });
  EXPECT_NO_THROW(handle_invoke(h.app, std::move(request)));
  // A second call would mean that the callback's exception was taken for a failed command and
  // answered with a rejection.
  EXPECT_EQ(calls, 1);
}

TEST(Dispatcher, BodiesReceiveTheApplicationHandle) {
  Harness h;
  App seen;
  // The handle arrives by value. The copy must carry the same pointers as the harness's own App,
  // which the checks below compare by address.
  h.bodies.bar_close = [&](App app) { seen = app; };
  ASSERT_TRUE(h.call("bar_close").ok);
  EXPECT_EQ(seen.state, &h.state);
  EXPECT_EQ(seen.secrets, &h.secrets);
  EXPECT_EQ(seen.bodies, &h.bodies);
}

// download_model answers from its own thread: the dispatcher returns while
// the body still runs, and other calls are served meanwhile.
TEST(Dispatcher, DownloadRunsOffTheCallingThread) {
  Harness h;
  std::promise<void> release;
  // A shared_future can be copied into the lambda, which a plain future can't.
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> body_thread;
  h.bodies.download_model = [&, released](App) -> Result<std::string> {
    body_thread.set_value(std::this_thread::get_id());
    released.wait();
    return std::string("downloaded");
  };

  // start() and not call(): call() would wait for an answer that the body can't give before
  // release is set, further down.
  h.start("download_model");
  // Blocks until the body has really begun, so the answered() check below looks at a body that is
  // running and held at released.wait().
  const std::thread::id ran_on = body_thread.get_future().get();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(h.answered());

  // A second harness, because another call on h would replace its pending call and h.wait() would
  // then no longer mean the download.
  Harness other;
  EXPECT_TRUE(other.call("permission_status").ok);

  release.set_value();
  const Answer a = h.wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "\"downloaded\"");
  EXPECT_EQ(a.times, 1);
}

TEST(Dispatcher, AiStatusRunsOffTheCallingThread) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Written on the command's thread and read only after wait(). The answer passes through the
  // mutex in Pending, which orders the write before the read.
  std::thread::id ran_on;
  h.bodies.ai_status = [&, released](AppState& state) {
    ran_on = std::this_thread::get_id();
    released.wait();
    // The body must get the application's own state, not a copy of it.
    EXPECT_EQ(&state, &h.state);
    return AiStatus{true, false};
  };
  // The unknown key "x" must not get the call refused.
  h.start("ai_status", nlohmann::json::parse(R"({"x": 1})"));
  // True whether or not the body has started yet, since it can't return before release is set.
  EXPECT_FALSE(h.answered());
  release.set_value();
  const Answer a = h.wait();
  // AiStatus{true, false} is ollama first, then groq_key; the two values differ so that a swap
  // would show.
  EXPECT_EQ(a.json, R"({"groq_key":false,"ollama":true})");
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// Bodies written in other areas with their own record types and parameter
// forms plug in with one assignment each.
namespace elsewhere {
// These take const references where the lambdas above take values; both forms must fit the same
// members. ModelStatus is filled in the order engine, effective, exists, loaded.
Result<ModelStatus> set_engine(const App&, const std::string& engine) { return ModelStatus{engine, "groq", true, true}; }
ModelStatus model_status(AppState&) { return ModelStatus{"auto", "whisper", false, true}; }
Result<Availability> set_language(const App&, const std::string&) { return Availability{true}; }
Result<Availability> set_whisper_fast(const App&, bool fast) { return Availability{fast}; }
Result<void> open_guide(const App&) { return fail("guide window missing"); }
AiStatus ai_status(AppState&) { return AiStatus{true, true}; }
}  // namespace elsewhere

TEST(Dispatcher, OtherAreasRecordsPlugInDirectly) {
  Harness h;
  h.bodies.set_engine = elsewhere::set_engine;
  h.bodies.model_status = elsewhere::model_status;
  h.bodies.set_language = elsewhere::set_language;
  h.bodies.set_whisper_fast = elsewhere::set_whisper_fast;
  h.bodies.open_guide = elsewhere::open_guide;
  h.bodies.ai_status = elsewhere::ai_status;

  EXPECT_EQ(h.call("set_engine", {{"engine", "groq"}}).json,
            R"({"effective":"groq","engine":"groq","exists":true,"loaded":true})");
  EXPECT_EQ(h.call("model_status").json, R"({"effective":"whisper","engine":"auto","exists":false,"loaded":true})");
  EXPECT_EQ(h.call("set_language", {{"language", "fr"}}).json, R"({"exists":true})");
  // The argument false comes back as exists, which shows that the boolean reaches the body
  // unchanged.
  EXPECT_EQ(h.call("set_whisper_fast", {{"fast", false}}).json, R"({"exists":false})");
  EXPECT_EQ(h.call("open_guide").error(), "guide window missing");
  EXPECT_EQ(h.call("ai_status").json, R"({"groq_key":true,"ollama":true})");
}

// set_input_device's body is handed a saver that writes settings.json to the
// data directory through the credential store.
TEST(Dispatcher, InputDeviceBodySavesThroughTheGivenSaver) {
  Harness h;
  h.bodies.set_input_device = [](AppState& state, std::optional<std::string> name,
                                 const SettingsSaver& save) -> Result<> {
    // The body takes the lock itself and calls the saver while holding it, so the saver must not
    // lock again. The new name is stored before the save.
    std::lock_guard lock(state.settings_lock);
    state.settings.input_device = std::move(name);
    return save(state.settings);
  };
  ASSERT_TRUE(h.call("set_input_device", {{"name", "USB Mic"}}).ok);
  auto stored = deserialize_settings(h.settings_file_text());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->input_device, "USB Mic");

  // No cloud key is set, so saving erases the stored one, and a failing erase makes the whole save
  // fail.
  h.secrets.set_fail_erase(true);
  const Answer a = h.call("set_input_device", {{"name", nullptr}});
  EXPECT_EQ(a.error(), "fake store: erase failed");
  // The name was cleared before the save failed, and it stays cleared in memory.
  EXPECT_EQ(h.settings().input_device, std::nullopt);
}

}  // namespace
}  // namespace selvane::commands::testing
