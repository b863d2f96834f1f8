#pragma once
// Paster for tests: records what was pasted and what was parked on the
// clipboard (a crossed paste's text counts as parked); either can be made
// to fail. Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/paster.h"

namespace selvane::platform {

class FakePaster final : public Paster {
 public:
  Result<std::optional<std::string>> set_clipboard_text(std::string_view text) override {
    std::lock_guard lock(m_);
    if (clipboard_error_) return fail(*clipboard_error_);
    parked_.emplace_back(text);
    return std::optional<std::string>{};
  }
  Result<Pasted> paste_text(std::string_view text) override {
    std::lock_guard lock(m_);
    if (paste_error_) return fail(*paste_error_);
    if (cross_pastes_) {
      parked_.emplace_back(text);
      return Pasted::LeftOnClipboard;
    }
    pasted_.emplace_back(text);
    return Pasted::Typed;
  }

  void fail_clipboard(std::optional<std::string> error_text) {
    std::lock_guard lock(m_);
    clipboard_error_ = std::move(error_text);
  }
  void fail_paste(std::optional<std::string> error_text) {
    std::lock_guard lock(m_);
    paste_error_ = std::move(error_text);
  }
  // Pastes from now on are crossed by the person's keys: their text counts
  // as left on the clipboard.
  void cross_pastes(bool crossed) {
    std::lock_guard lock(m_);
    cross_pastes_ = crossed;
  }
  std::vector<std::string> pasted() {
    std::lock_guard lock(m_);
    return pasted_;
  }
  std::vector<std::string> parked() {
    std::lock_guard lock(m_);
    return parked_;
  }

 private:
  std::mutex m_;
  std::optional<std::string> clipboard_error_, paste_error_;
  bool cross_pastes_ = false;
  std::vector<std::string> pasted_, parked_;
};

}  // namespace selvane::platform
