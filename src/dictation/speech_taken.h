#pragma once
// SpeechTaken: whether the recording worker has already taken speech out of
// a recording's capture buffer for the engine (a toggle-mode segment, a
// continuous-mode flush). After that, a later piece of the same recording in
// which the detector finds no speech frame is the silence after the last
// words and is not decoded: an engine given silence makes up words. Before
// it, such a piece is decoded whole, since the detector may miss quiet speech.
//
// Threads: any. One mutex, held only to read or write the mark; never blocks
// otherwise.
#include <cstdint>
#include <mutex>
#include <optional>

namespace selvane::dictation {

class SpeechTaken {
 public:
  // The worker of `recording` (an id of PasteOrder::begin_recording) is about
  // to take speech out of the buffer. Marked before the command is sent, so
  // the job of any audio captured after it sees the mark.
  void mark(std::uint64_t recording);
  // Whether speech of `recording` was taken. Only the newest recording
  // marked is kept: an earlier one reads as not taken, so its pieces are
  // decoded whole, as before.
  bool taken(std::uint64_t recording);

 private:
  std::mutex m_;
  std::optional<std::uint64_t> newest_;
};

}  // namespace selvane::dictation
