/*
 * Drives a TransferPace through scripted transfers and checks which limit, if any, it reports
 * after each step. A step pairs a time with a call on the object, built by small helpers for bytes
 * sent, header lines, body bytes or plain silence. Time comes from the steps alone, so nothing
 * waits. The steps of a case share one object and must stand in time order, since each verdict
 * depends on what came before.
 */
#include "net/transfer_pace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace selvane::net {
namespace {

using namespace std::chrono_literals;
using Clock = TransferPace::Clock;

// One event of a transfer at a time from its start, and what the limits say
// right after it.
struct Step {
  int at_ms;
  std::function<void(TransferPace&, Clock::time_point)> event;
  // Empty means the transfer is still within its limits.
  std::optional<PaceBreach> says;
};

// The total is a running count from the start of the upload: 2000, then 2500, is 500 more bytes.
Step sent(int at_ms, std::uint64_t total, std::optional<PaceBreach> says = std::nullopt) {
  return {at_ms, [total](TransferPace& p, Clock::time_point) { p.on_sent(total); }, says};
}
// Lines carry their own CRLF; a bare CRLF ends the head. The followed flag is set just on the line
// that ends a redirect's head, when another request is to come.
Step line(int at_ms, std::string line, std::optional<PaceBreach> says = std::nullopt, bool followed = false) {
  return {at_ms, [line, followed](TransferPace& p, Clock::time_point now) { p.on_header_line(line, followed, now); },
          says};
}
// Unlike the total in sent, n is what this one event adds.
Step body(int at_ms, std::uint64_t n, std::optional<PaceBreach> says = std::nullopt) {
  return {at_ms, [n](TransferPace& p, Clock::time_point) { p.on_body(n); }, says};
}
// Nothing happens but time passing, which shows that a limit can be reached without an event.
Step quiet(int at_ms, std::optional<PaceBreach> says = std::nullopt) {
  return {at_ms, [](TransferPace&, Clock::time_point) {}, says};
}
// An interim head, whole, at one time.
std::vector<Step> interim(int at_ms, const char* status_line) {
  return {line(at_ms, std::string(status_line) + "\r\n"), line(at_ms, "\r\n")};
}

// The floor is 1000 bytes a second over 1 s windows in every case.
TEST(TransferPace, EachPhaseIsHeldToItsOwnLimits) {
  struct Case {
    const char* what;
    PaceLimits limits;
    std::uint64_t request_bytes;
    std::vector<Step> steps;
  };
  // A reply limit of 0 ms sets none. The stall limit equals the floor's window here; the 5 s one
  // below leaves room to tell the two apart.
  const PaceLimits stall_1s{.stall = 1s, .reply = 0ms, .floor_bytes_per_second = 1000, .floor_window = 1s};
  const PaceLimits stall_5s{.stall = 5s, .reply = 0ms, .floor_bytes_per_second = 1000, .floor_window = 1s};
  const PaceLimits reply_2s{.stall = 1s, .reply = 2s, .floor_bytes_per_second = 1000, .floor_window = 1s};
  auto concat = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<Step> endless;
  // Status lines at 0, 250, 500, 750 and 1000 ms. The last is due a stall although a line has just
  // come, so interim lines do not push the stall limit back.
  for (int at = 0; at <= 1000; at += 250) endless.push_back(line(at, "HTTP/1.1 102 Processing\r\n"));
  endless.back().says = PaceBreach::Stall;
  std::vector<Step> endless_with_reply_limit;
  // Eight whole heads from 0 to 1750 ms pass the 1 s stall limit unreported; at 2000 ms the reply
  // limit ends the transfer instead.
  for (int at = 0; at < 2000; at += 250) {
    auto head = interim(at, "HTTP/1.1 102 Processing");
    endless_with_reply_limit.insert(endless_with_reply_limit.end(), head.begin(), head.end());
  }
  endless_with_reply_limit.push_back(quiet(2000, PaceBreach::NoReply));

  // The floor asks for 1000 bytes in each 1 s window. The slow upload has sent 600 by 1000 ms and
  // fails. The trickling head has brought 43 bytes by then, its three lines, and fails too. After
  // a followed redirect no window runs until the next status line: silence from 0 to 4000 ms is
  // fine, and the window opened at 4500 ms has 6000 body bytes by 5500 ms.
  const std::vector<Case> cases = {
      {"an upload goes on past an interim head, measured by what it sends",
       stall_1s,
       8000,
       concat({interim(100, "HTTP/1.1 100 Continue"),
               {sent(900, 2000), sent(1000, 2500), sent(2000, 5000), sent(3000, 7500), sent(3100, 8000),
                line(3500, "HTTP/1.1 200 OK\r\n"), line(3500, "\r\n"), body(3600, 2000)}})},
      {"an upload below the floor ends by it, interim head or not",
       stall_1s,
       8000,
       concat({interim(0, "HTTP/1.1 100 Continue"), {sent(500, 300), sent(1000, 600, PaceBreach::Floor)}})},
      {"interim heads without end end by the stall limit", stall_1s, 0, endless},
      {"or by the reply's own limit, which stands in for it", reply_2s, 0, endless_with_reply_limit},
      {"a redirect's target may take longer than a window to answer",
       stall_5s,
       0,
       {line(0, "HTTP/1.1 302 Found\r\n"), line(0, "Location: /there\r\n"), line(0, "\r\n", std::nullopt, true),
        quiet(1500), quiet(4000), line(4500, "HTTP/1.1 200 OK\r\n"), line(4500, "\r\n"), body(4600, 5000),
        body(5500, 1000)}},
      {"but not longer than the stall limit",
       stall_5s,
       0,
       {line(0, "HTTP/1.1 302 Found\r\n"), line(0, "Location: /there\r\n"), line(0, "\r\n", std::nullopt, true),
        quiet(5000, PaceBreach::Stall)}},
      {"a head that trickles in ends by the floor",
       stall_5s,
       0,
       {line(0, "HTTP/1.1 200 OK\r\n"), line(500, "X-Filler: 0\r\n"), line(1000, "X-Filler: 1\r\n", PaceBreach::Floor)}},
      {"a reply's window starts with its status line, not the request",
       stall_5s,
       0,
       {quiet(3000), line(3000, "HTTP/1.1 200 OK\r\n"), body(3900, 1500), body(4100, 100)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point t0{};
    TransferPace pace(c.limits, c.request_bytes, t0);
    for (const auto& step : c.steps) {
      const auto now = t0 + std::chrono::milliseconds(step.at_ms);
      step.event(pace, now);
      // The check comes after the event and at the same time, so bytes arriving just as a window
      // closes still count for it.
      EXPECT_EQ(pace.check(now), step.says) << "at " << step.at_ms << " ms";
    }
  }
}

}  // namespace
}  // namespace selvane::net
