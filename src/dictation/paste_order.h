#pragma once
// PasteOrder: the jobs of one recording (each continuous-mode flush and the
// job of the stop that ends it) decode in whatever order the engine lock
// lets them, but deliver their text in the order their audio was taken,
// which is the order it was spoken. The ticket is drawn just before the
// TakeSegment or Stop is sent (recording_control.h), the job waits for its
// turn before its outcome and finishes the ticket on every path, so a
// failed job never holds back the ones after it; a ticket whose command
// could not be sent is given up.
//
// Threads: any thread. One internal mutex, never held while the caller
// does anything else; wait_turn blocks until the earlier jobs of the same
// recording have finished.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace selvane::dictation {

class PasteOrder {
 public:
  struct Ticket {
    std::uint64_t recording = 0;
    std::uint64_t seq = 0;
  };

  // A recording starts; later tickets without a recording id belong to it.
  std::uint64_t begin_recording();
  std::uint64_t current_recording();

  // The next ticket of that recording.
  Ticket take(std::uint64_t recording);
  // Blocks until every earlier ticket of the recording has finished; true
  // when one of them delivered text (so this text continues it).
  bool wait_turn(const Ticket& ticket);
  // Ends the ticket's turn. Finishing a ticket whose turn has not come yet
  // (a job that failed early) waits for that turn first.
  void finish(const Ticket& ticket, bool delivered_text);
  // A ticket that will have no job: its turn is skipped. Never blocks.
  void give_up(const Ticket& ticket);

 private:
  struct Line {
    std::uint64_t issued = 0;
    std::uint64_t next = 0;
    bool delivered = false;
    // Tickets given up before their turn came.
    std::set<std::uint64_t> skipped;
  };

  // Moves `next` past the tickets given up; then forgets a finished line of
  // an earlier recording. With m_ held.
  void advance(std::uint64_t recording);

  std::mutex m_;
  std::condition_variable turn_;
  std::uint64_t current_ = 0;
  std::map<std::uint64_t, Line> lines_;
};

}  // namespace selvane::dictation
