#pragma once
// One page command as the window shell hands it to the command handler (the
// dispatcher). Nothing here depends on the shell's toolkit, so tests build
// requests directly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace selvane::shell {

// Answers the calling page exactly once. Copies share one answer: the first
// resolve or reject wins and later ones are ignored. Any thread may answer;
// the callback must not block (the shell posts the answer to its main loop).
class Responder {
 public:
  // ok == true: `json` is the reply's JSON text; false: a JSON string holding
  // the rejection text.
  using Callback = std::function<void(bool ok, std::string json)>;

  Responder() = default;
  explicit Responder(Callback cb) : shared_(std::make_shared<Shared>(std::move(cb))) {}

  void resolve(std::string json_text) const { answer(true, std::move(json_text)); }
  void reject(const std::string& message) const {
    answer(false, nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  bool answered() const { return shared_ && shared_->done.load(); }

 private:
  struct Shared {
    explicit Shared(Callback c) : cb(std::move(c)) {}
    Callback cb;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, std::string json) const {
    if (!shared_ || shared_->done.exchange(true)) return;
    if (shared_->cb) shared_->cb(ok, std::move(json));
  }
  std::shared_ptr<Shared> shared_;
};

using RawBytes = std::vector<std::uint8_t>;

struct InvokeRequest {
  std::string command;
  // A JSON value (normally an object of named arguments) or raw bytes.
  std::variant<nlohmann::json, RawBytes> payload = nlohmann::json::object();
  // Label of the calling window ("main", "bar", "guide").
  std::string window;
  Responder responder;
};

}  // namespace selvane::shell
