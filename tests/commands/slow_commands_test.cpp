// Commands whose bodies can take long (the engine commands wait on the engine
// lock and load models; bar positions arrive once per move of a drag) never
// hold the thread that delivers page calls: the shell's main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "command_harness.h"
#include "../support/ends_in_time.h"

namespace selvane::commands::testing {
namespace {

using namespace std::chrono_literals;

// Runs `f` as the shell's main thread would: it must return at once.
bool returns_in_time(const std::function<void()>& f, const std::function<void()>& release) {
  return test_support::ends_in_time(f, release, 20s);
}

// Bodies that take the engine lock as the real ones do (the "loaded" test of
// model_status, the engine swap of the setters) and note the order they ran in.
struct EngineBodies {
  std::mutex mutex;
  std::vector<std::string> ran;
  int running = 0, most_at_once = 0;

  void run(const std::string& what, AppState& state) {
    {
      std::lock_guard lock(mutex);
      most_at_once = std::max(most_at_once, ++running);
    }
    { std::lock_guard engine(state.engine_lock); }
    std::this_thread::sleep_for(2ms);  // widens any overlap between bodies
    std::lock_guard lock(mutex);
    ran.push_back(what);
    --running;
  }

  void install(CommandBodies& b) {
    b.model_status = [this](AppState& s) {
      run("model_status", s);
      return ModelStatus{"auto", "parakeet", true, true};
    };
    b.set_engine = [this](App app, std::string e) -> Result<ModelStatus> {
      run("set_engine " + e, *app.state);
      return ModelStatus{e, e, true, true};
    };
    b.set_language = [this](App app, std::string l) -> Result<Availability> {
      run("set_language " + l, *app.state);
      return Availability{true};
    };
    b.set_whisper_fast = [this](App app, bool fast) -> Result<Availability> {
      run(fast ? "set_whisper_fast true" : "set_whisper_fast false", *app.state);
      return Availability{false};
    };
    b.set_groq_key = [this](App app, std::string) -> Result<Availability> {
      run("set_groq_key", *app.state);
      return fail("groq engine needs an API key — enter it in Settings");
    };
  }
};

struct EngineCall {
  std::string command;
  nlohmann::json payload;
  std::string ran;     // the body's note
  bool ok;
  std::string answer;  // the reply's JSON text, or the rejection text
};

const EngineCall kEngineCalls[] = {
    {"model_status", nlohmann::json::object(), "model_status", true,
     R"({"effective":"parakeet","engine":"auto","exists":true,"loaded":true})"},
    {"set_engine", {{"engine", "whisper"}}, "set_engine whisper", true,
     R"({"effective":"whisper","engine":"whisper","exists":true,"loaded":true})"},
    {"set_language", {{"language", "de"}}, "set_language de", true, R"({"exists":true})"},
    {"set_whisper_fast", {{"fast", true}}, "set_whisper_fast true", true, R"({"exists":false})"},
    {"set_groq_key", {{"key", " k "}}, "set_groq_key", false, "groq engine needs an API key — enter it in Settings"},
};

// While a decode holds the engine lock, an engine command returns at once,
// the next page call is answered at once, and the engine command's own
// answer (unchanged) comes when the lock is free.
TEST(SlowCommands, EngineCommandsNeverHoldTheCallingThreadOnTheEngineLock) {
  for (const auto& c : kEngineCalls) {
    Harness h;
    EngineBodies bodies;
    bodies.install(h.bodies);
    std::unique_lock decode(h.state.engine_lock);
    std::shared_ptr<Harness::Pending> pending;
    ASSERT_TRUE(returns_in_time([&] { pending = h.start(c.command, c.payload); }, [&] { decode.unlock(); }))
        << c.command << " waited on the engine lock";
    EXPECT_FALSE(pending->answered()) << c.command;
    EXPECT_TRUE(h.call("get_settings").ok) << c.command;
    decode.unlock();
    const Answer a = pending->wait();
    EXPECT_EQ(a.times, 1);
    EXPECT_EQ(a.ok, c.ok) << c.command;
    EXPECT_EQ(a.ok ? a.json : a.error(), c.answer) << c.command;
  }
}

// Engine commands run one at a time, in the order the pages called them,
// and each is answered when its own body is done.
TEST(SlowCommands, EngineCommandsKeepTheirOrder) {
  Harness h;
  EngineBodies bodies;
  bodies.install(h.bodies);
  std::vector<std::shared_ptr<Harness::Pending>> answers;
  std::vector<std::string> expected;
  {
    std::unique_lock decode(h.state.engine_lock);  // lets every call queue up first
    for (int round = 0; round < 3; ++round) {
      for (const auto& c : kEngineCalls) {
        answers.push_back(h.start(c.command, c.payload));
        expected.push_back(c.ran);
      }
    }
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Answer a = answers[i]->wait();
    const auto& c = kEngineCalls[i % std::size(kEngineCalls)];
    EXPECT_EQ(a.ok ? a.json : a.error(), c.answer) << i;
  }
  std::lock_guard lock(bodies.mutex);
  EXPECT_EQ(bodies.ran, expected);
  EXPECT_EQ(bodies.most_at_once, 1);
}

// A bar drag sends a position for every move. The calling thread never
// waits for a save, at most one save runs at a time, and the drag's last
// position is the one written.
TEST(SlowCommands, BarDragSavesOneAtATimeAndAlwaysTheLastPosition) {
  Harness h;
  h.secrets.set_silent(true);  // the first save waits in the key store
  std::vector<std::shared_ptr<Harness::Pending>> answers;
  auto drag = [&](int from, int to) {
    for (int x = from; x <= to; ++x) answers.push_back(h.start("save_bar_pos", nlohmann::json{{"x", x}, {"y", -x}}));
  };
  ASSERT_TRUE(returns_in_time([&] { drag(1, 1); }, [&] { h.secrets.set_silent(false); }))
      << "save_bar_pos waited for its save";
  for (auto end = std::chrono::steady_clock::now() + 20s;
       h.secrets.waiting() == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(h.secrets.waiting(), 1);
  ASSERT_TRUE(returns_in_time([&] { drag(2, 40); }, [&] { h.secrets.set_silent(false); }));
  EXPECT_EQ(h.secrets.erases(), 1);  // still the first save alone

  h.secrets.set_silent(false);
  for (const auto& a : answers) {
    const Answer answer = a->wait();
    EXPECT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.json, "null");
  }
  EXPECT_EQ(h.secrets.erases(), 2);  // the first position, then the last
  auto saved = deserialize_settings(h.settings_file_text());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->bar_x, 40);
  EXPECT_EQ(saved->bar_y, -40);
  EXPECT_EQ(h.settings().bar_x, 40);

  // A failed save is the answer of every position it covered.
  h.secrets.set_fail_erase(true);
  EXPECT_EQ(h.call("save_bar_pos", {{"x", 7}, {"y", 8}}).error(), "fake store: erase failed");
  EXPECT_EQ(h.settings().bar_x, 7);  // kept in memory
}

}  // namespace
}  // namespace selvane::commands::testing
