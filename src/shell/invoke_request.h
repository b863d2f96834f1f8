#pragma once
// One page command as the window shell hands it to the command handler (the
// dispatcher). Nothing here depends on the shell's toolkit, so tests build
// requests directly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace selvane::shell {

// A reply's JSON text: its own, or shared with whoever keeps it. The
// get_settings reply is kept between calls and can be megabytes; shared, it
// reaches the page's bridge without a copy (fresh memory for one costs a
// loaded machine far more than the copy itself).
class ReplyText {
 public:
  ReplyText(std::string text) : own_(std::move(text)) {}
  ReplyText(const char* text) : own_(text) {}
  ReplyText(std::shared_ptr<const std::string> kept) : kept_(std::move(kept)) {}

  std::string_view view() const { return kept_ ? std::string_view(*kept_) : std::string_view(own_); }
  operator std::string() const& { return std::string(view()); }
  operator std::string() && { return kept_ ? std::string(*kept_) : std::move(own_); }

 private:
  std::string own_;
  std::shared_ptr<const std::string> kept_;
};

// Answers the calling page exactly once. Copies share one answer: the first
// resolve or reject wins and later ones are ignored. Any thread may answer;
// the callback must not block (the shell posts the answer to its main loop).
class Responder {
 public:
  // ok == true: `json` is the reply's JSON text; false: a JSON string holding
  // the rejection text.
  using Callback = std::function<void(bool ok, ReplyText json)>;

  Responder() = default;
  explicit Responder(Callback cb) : shared_(std::make_shared<Shared>(std::move(cb))) {}

  void resolve(ReplyText json_text) const { answer(true, std::move(json_text)); }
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
  void answer(bool ok, ReplyText json) const {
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
