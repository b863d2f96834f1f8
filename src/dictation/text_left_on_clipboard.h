#pragma once
// TextLeftOnClipboard: the pieces of a recording that could not be typed (the
// person's keys crossed their Ctrl+V, or no window could take text) and were
// left on the clipboard. They are kept together, in the order they were
// spoken and joined as the recording's flushes are (one space between), so a
// later piece never takes an earlier one's place on the clipboard; the bar's
// ⏎ types exactly them. They wait until ⏎ has typed them or a new recording
// starts.
//
// Threads: any thread (the transcription jobs, the page-command thread for
// ⏎). One internal mutex, held only while the list is read or changed;
// nothing blocks.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace selvane::dictation {

class TextLeftOnClipboard {
 public:
  // What ⏎ types, and which pieces those are.
  struct Waiting {
    std::string text;
    std::uint64_t recording = 0;
    std::size_t count = 0;
  };

  // A new recording starts: earlier recordings' pieces no longer wait.
  void begin_recording(std::uint64_t recording);
  // Adds a piece after the waiting ones of its recording (a piece of another
  // recording starts afresh); the text of them all.
  std::string add(std::uint64_t recording, std::string piece);
  // Whether pieces of `recording` wait.
  bool waiting_for(std::uint64_t recording);
  // The pieces waiting, if any.
  std::optional<Waiting> waiting();
  // `typed` was typed whole: those pieces wait no more; any added since do.
  void typed(const Waiting& typed);

 private:
  std::string joined() const;  // with m_ held

  std::mutex m_;
  std::uint64_t recording_ = 0;
  std::vector<std::string> pieces_;
};

}  // namespace selvane::dictation
