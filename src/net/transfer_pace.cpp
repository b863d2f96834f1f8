/*
 * Keeps running totals of the bytes sent and received, and judges them only in check, which has to
 * be called repeatedly for a silent transfer to be noticed. Header lines and the sent total move
 * the phase; each change of phase restarts the speed floor, while the stall and reply limits run
 * from the last look that saw the totals grow.
 */
#include "net/transfer_pace.h"

#include "net/redirects.h"

namespace selvane::net {

TransferPace::TransferPace(const PaceLimits& limits, std::uint64_t request_bytes, Clock::time_point start)
    : limits_(limits), request_bytes_(request_bytes), last_move_(start) {
  enter(request_bytes > 0 ? Phase::Sending : Phase::AwaitingReply, start);
}

std::uint64_t TransferPace::measured() const {
  switch (phase_) {
    case Phase::Sending:
      return sent_;
    case Phase::Receiving:
      return received_;
    case Phase::AwaitingReply:
      break;
  }
  return 0;
}

// Each phase that is measured gets a window of its own, from its start.
void TransferPace::enter(Phase phase, Clock::time_point now) {
  phase_ = phase;
  floor_.reset();
  // The totals run on across redirects, so the new window starts from the current total, not from
  // zero.
  floor_fed_ = measured();
  if (limits_.floor_window.count() > 0 && phase != Phase::AwaitingReply)
    floor_.emplace(limits_.floor_bytes_per_second, limits_.floor_window, now);
}

void TransferPace::on_sent(std::uint64_t sent) {
  // Counts of 500 and then 200 mean a restart: sent_ becomes 700.
  if (sent < leg_sent_) leg_sent_ = 0;  // a new request
  sent_ += sent - leg_sent_;
  leg_sent_ = sent;
}

void TransferPace::on_header_line(std::string_view line, bool followed, Clock::time_point now) {
  if (line.starts_with("HTTP/")) {
    in_interim_ = is_interim(status_of_line(line));
    if (in_interim_) return;
    enter(Phase::Receiving, now);
    // Added after enter has taken its starting total, so the status line counts in the new window.
    received_ += line.size();
    return;
  }
  const bool head_ends = line == "\r\n" || line == "\n";
  if (in_interim_) {
    if (head_ends) in_interim_ = false;
    return;
  }
  received_ += line.size();
  if (head_ends && followed) enter(Phase::AwaitingReply, now);
}

void TransferPace::on_body(std::uint64_t n) { received_ += n; }

std::optional<PaceBreach> TransferPace::check(Clock::time_point now) {
  if (phase_ == Phase::Sending && sent_ >= request_bytes_) enter(Phase::AwaitingReply, now);
  // Judged before the movement test below, which returns early: a trickle moves at each look and
  // would otherwise never break the floor.
  if (floor_) {
    const std::uint64_t m = measured();
    const std::uint64_t n = m - floor_fed_;
    floor_fed_ = m;
    if (!floor_->on_read(static_cast<std::size_t>(n), now)) return PaceBreach::Floor;
  }
  if (sent_ + received_ != moved_) {
    moved_ = sent_ + received_;
    last_move_ = now;
    return std::nullopt;
  }
  if (phase_ == Phase::AwaitingReply && limits_.reply.count() > 0) {
    if (now - last_move_ < limits_.reply) return std::nullopt;
    return PaceBreach::NoReply;
  }
  if (limits_.stall.count() == 0 || now - last_move_ < limits_.stall) return std::nullopt;
  return PaceBreach::Stall;
}

}  // namespace selvane::net
