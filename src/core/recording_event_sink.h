/*
 * Stores broadcasts in a vector instead of delivering them, so that a test can look at what was
 * sent. One mutex guards both the log and the set of window labels, and readers get copies, so a
 * result stays valid while other threads go on emitting. emit_all records an event whatever
 * windows are set; it is callers such as emit_bar_event that ask window_exists and drop theirs
 * when the bar is absent.
 */
#pragma once
// A recording EventSink for tests: keeps every emitted (event, payload) in
// order, thread-safe. The set of existing windows is settable (by default
// "main", "bar" and "guide" exist).
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"

namespace selvane {

class RecordingEventSink : public EventSink {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
    // Compares name and payload, so a whole events() result can be checked against an expected
    // list at once.
    bool operator==(const Emitted&) const = default;
  };

  void emit_all(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    log_.push_back({std::string(event), std::move(payload_json)});
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.count(std::string(label)) > 0;
  }

  // Replaces the whole set: with an empty one, window_exists answers false for every label.
  void set_windows(std::set<std::string> labels) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(labels);
  }
  void add_window(std::string label) {
    std::lock_guard lock(mutex_);
    windows_.insert(std::move(label));
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }

  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Payloads of one event name, in order.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : log_)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  size_t count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const Emitted& e) { return e.event == event; }));
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return log_.size();
  }
  // Empties the log only; the window set stays as it was.
  void clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Emitted> log_;
  std::set<std::string> windows_{"main", "bar", "guide"};
};

}  // namespace selvane
