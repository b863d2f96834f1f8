/*
 * Lets the jobs of one recording deliver in the order they took tickets, whatever order they end
 * in. A job takes a ticket, may wait for its turn, then finishes or gives up, which moves next on;
 * a ticket that does neither holds back those behind it. One mutex guards the lines.
 */
#include "dictation/paste_order.h"

namespace selvane::dictation {

std::uint64_t PasteOrder::begin_recording() {
  std::lock_guard lock(m_);
  // A recording whose jobs have all finished needs no line any more.
  if (auto it = lines_.find(current_); it != lines_.end() && it->second.next == it->second.issued)
    lines_.erase(it);
  return ++current_;
}

std::uint64_t PasteOrder::current_recording() {
  std::lock_guard lock(m_);
  return current_;
}

PasteOrder::Ticket PasteOrder::take(std::uint64_t recording) {
  std::lock_guard lock(m_);
  Line& line = lines_[recording];
  return {recording, line.issued++};
}

bool PasteOrder::wait_turn(const Ticket& ticket) {
  std::unique_lock lock(m_);
  turn_.wait(lock, [&] { return lines_[ticket.recording].next >= ticket.seq; });
  return lines_[ticket.recording].delivered;
}

void PasteOrder::finish(const Ticket& ticket, bool delivered_text) {
  std::unique_lock lock(m_);
  turn_.wait(lock, [&] { return lines_[ticket.recording].next >= ticket.seq; });
  Line& line = lines_[ticket.recording];
  // If this ticket was already given up, next has passed it and finishing changes nothing.
  if (line.next == ticket.seq) {
    ++line.next;
    line.delivered = line.delivered || delivered_text;
  }
  advance(ticket.recording);
}

// Does not wait: a ticket ahead of its turn is set aside in skipped. With next at 0 and tickets 1
// and 2 given up, finishing 0 takes next to 3.
void PasteOrder::give_up(const Ticket& ticket) {
  std::lock_guard lock(m_);
  Line& line = lines_[ticket.recording];
  if (line.next == ticket.seq)
    ++line.next;
  else if (line.next < ticket.seq)
    line.skipped.insert(ticket.seq);
  advance(ticket.recording);
}

void PasteOrder::advance(std::uint64_t recording) {
  Line& line = lines_[recording];
  while (line.skipped.erase(line.next) > 0) ++line.next;
  // The current recording's line stays even when drained, since later tickets continue its
  // numbering.
  if (line.next == line.issued && recording != current_) lines_.erase(recording);
  // Waiters of different tickets share one condition variable, so waking just one could miss the
  // job whose turn it is.
  turn_.notify_all();
}

}  // namespace selvane::dictation
