#pragma once
// Calls page commands by name exactly as a page would, against a real
// AppState in a temporary data directory, an in-memory credential store and
// a fake start-at-login entry, and reads back the answer text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_bodies.h"
#include "commands/dispatcher.h"
#include "shell/invoke_request.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "platform/secret_store_fake.h"
#include "shell/autostart.h"

namespace selvane::commands::testing {

// What the page sees: resolved with a JSON text, or rejected with a JSON
// string.
struct Answer {
  bool ok = false;
  std::string json;
  int times = 0;  // how often the responder's callback ran

  // The rejection text (the JSON string decoded).
  std::string error() const {
    if (ok) return "<resolved: " + json + ">";
    return nlohmann::json::parse(json).get<std::string>();
  }
};

class FakeAutostart : public shell::AutostartFacility {
 public:
  Result<void> set_enabled(bool enabled) override {
    calls.push_back(enabled);
    if (failure) return fail(*failure);
    entry = enabled;
    return {};
  }
  Result<bool> is_enabled() override { return entry; }

  std::optional<std::string> failure;
  std::vector<bool> calls;
  bool entry = false;
};

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "selvane-commands-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Harness {
 public:
  explicit Harness(Settings settings = Settings::defaults())
      : data_dir(temp.path() / "data"), state(nullptr, data_dir, nullptr, std::move(settings)) {
    app.state = &state;
    app.secrets = &secrets;
    app.autostart = &autostart;
    app.bodies = &bodies;
  }

  Answer call(const std::string& command, const nlohmann::json& payload = nlohmann::json::object()) {
    return send(command, payload);
  }
  Answer call_text(const std::string& command, const std::string& payload_json) {
    return send(command, nlohmann::json::parse(payload_json));
  }
  Answer call_bytes(const std::string& command, RawBytes bytes = {1, 2, 3}) {
    return send(command, std::move(bytes));
  }

  // What one started call has been answered with, so far.
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    Answer answer;

    bool answered() {
      std::lock_guard lock(mutex);
      return answer.times > 0;
    }
    // A safety bound against a hang, not a speed check.
    Answer wait() {
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.times > 0; })) {
        ADD_FAILURE() << "no answer";
      }
      return answer;
    }
  };

  // For the commands that answer from a thread of their own: starts the call
  // and returns at once; wait() (or the handle's wait()) then gives the answer.
  std::shared_ptr<Pending> start(const std::string& command,
                                 std::variant<nlohmann::json, RawBytes> payload = nlohmann::json::object()) {
    pending_ = std::make_shared<Pending>();
    InvokeRequest request;
    request.command = command;
    request.payload = std::move(payload);
    request.window = "main";
    request.responder = Responder([p = pending_](bool ok, std::string json) {
      std::lock_guard lock(p->mutex);
      p->answer.ok = ok;
      p->answer.json = std::move(json);
      ++p->answer.times;
      p->cv.notify_all();
    });
    handle_invoke(app, std::move(request));
    return pending_;
  }
  bool answered() { return pending_->answered(); }
  Answer wait() { return pending_->wait(); }

  std::filesystem::path settings_file() const { return data_dir / kSettingsFileName; }
  bool settings_file_exists() const { return std::filesystem::exists(settings_file()); }
  std::string settings_file_text() const {
    std::ifstream in(settings_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Settings settings() { return state.settings_copy(); }

  TempDir temp;
  std::filesystem::path data_dir;
  AppState state;
  platform::FakeSecretStore secrets;
  FakeAutostart autostart;
  CommandBodies bodies;
  App app;

 private:
  Answer send(const std::string& command, std::variant<nlohmann::json, RawBytes> payload) {
    start(command, std::move(payload));
    // Synchronous commands have answered by now; those that answer from a
    // thread of their own are waited for.
    static const std::set<std::string> kLater = {"download_model", "ai_status",    "model_status",
                                                 "set_engine",     "set_language", "set_whisper_fast",
                                                 "set_groq_key",   "save_bar_pos"};
    if (kLater.contains(command)) return wait();
    EXPECT_TRUE(answered()) << command << " returned before answering";
    std::lock_guard lock(pending_->mutex);
    return pending_->answer;
  }

  std::shared_ptr<Pending> pending_;
};

}  // namespace selvane::commands::testing
