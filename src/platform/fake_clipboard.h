/*
 * Holds a text or a picture mark, never both, under one mutex. set_text stands for the program's
 * own write and is recorded; put and put_picture change the content as another program would, and
 * leave no record.
 */
#pragma once
// In-memory Clipboard for tests. Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace selvane::platform {

class FakeClipboard final : public Clipboard {
 public:
  Result<std::string> text() override {
    std::lock_guard lock(m_);
    // Tested first: a picture leaves text_ empty too, and would otherwise be reported as an empty
    // clipboard.
    if (holds_picture_) return fail("the clipboard holds no text");
    if (!text_) return fail("the clipboard is empty");
    return *text_;
  }

  Result<> set_text(std::string_view t) override {
    std::lock_guard lock(m_);
    // A refused write changes neither the content nor the record.
    if (write_error_) return fail(*write_error_);
    text_ = std::string(t);
    holds_picture_ = false;
    writes_.emplace_back(t);
    return {};
  }

  // Test controls.
  void put(std::optional<std::string> t) {
    std::lock_guard lock(m_);
    text_ = std::move(t);
    holds_picture_ = false;
  }
  void put_picture() {
    std::lock_guard lock(m_);
    text_.reset();
    holds_picture_ = true;
  }
  std::optional<std::string> current() {
    std::lock_guard lock(m_);
    return text_;
  }
  // The error stays in force for later set_text calls until nullopt is passed.
  void fail_writes(std::optional<std::string> error_text) {
    std::lock_guard lock(m_);
    write_error_ = std::move(error_text);
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(m_);
    return writes_;
  }

 private:
  std::mutex m_;
  std::optional<std::string> text_;
  bool holds_picture_ = false;
  std::optional<std::string> write_error_;
  std::vector<std::string> writes_;
};

}  // namespace selvane::platform
