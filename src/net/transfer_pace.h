#pragma once
// The limits on a transfer's pace, judged from what it reports as it goes:
// the request's body going out, the heads and the body of the reply coming
// in. Pure: the caller passes the time of each look. One transfer's thread.
//
// The transfer stands in one of three phases:
// - sending the request's body, measured by the bytes sent;
// - waiting for the reply, which only the stall limit and the reply's own
//   limit watch (the server may work on the request; a redirect's target is
//   connected to and waited for here too);
// - receiving the reply, measured by its bytes from its status line on.
// Interim heads (1xx) are not the reply: they neither start it nor move the
// transfer on, so an endless run of them ends by the limits of the phase it
// came in. A redirect that is followed ends its reply; the wait for its
// target begins (a body sent to the target again is the stall limit's).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/speed_floor.h"

namespace selvane::net {

struct PaceLimits {
  // Zero turns a limit off (see HttpRequest for each).
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds reply{0};
  std::uint64_t floor_bytes_per_second = 0;
  std::chrono::milliseconds floor_window{0};
};

// Which limit a transfer broke.
enum class PaceBreach { Stall, NoReply, Floor };

class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  TransferPace(const PaceLimits& limits, std::uint64_t request_bytes, Clock::time_point start);

  // The request's body bytes sent so far in the current request (the count
  // may start again at zero for a redirect's target).
  void on_sent(std::uint64_t sent);
  // One header line as received (status line and the blank line that ends a
  // head included). `followed` tells, for the blank line, whether the head
  // was a redirect that is followed.
  void on_header_line(std::string_view line, bool followed, Clock::time_point now);
  // A piece of the reply's body.
  void on_body(std::uint64_t n);
  // The limit broken by `now`, if any.
  std::optional<PaceBreach> check(Clock::time_point now);

 private:
  enum class Phase { Sending, AwaitingReply, Receiving };
  void enter(Phase phase, Clock::time_point now);
  std::uint64_t measured() const;

  PaceLimits limits_;
  std::uint64_t request_bytes_;
  Phase phase_ = Phase::AwaitingReply;
  bool in_interim_ = false;     // within an interim head
  std::uint64_t leg_sent_ = 0;  // libcurl's count in the current request
  std::uint64_t sent_ = 0;      // bytes sent in all
  std::uint64_t received_ = 0;  // bytes of replies (not of interim heads)
  std::uint64_t moved_ = 0;     // sent_ + received_ when last looked at
  Clock::time_point last_move_;
  std::optional<SpeedFloor> floor_;
  std::uint64_t floor_fed_ = 0;  // measured() when the floor was last fed
};

}  // namespace selvane::net
