/*
 * Parses an announced size and turns byte counts into progress JSON. ProgressReader adds up the
 * reads, decides when an event is due and hands the text from download_progress_json to its
 * callback.
 */
#include "download/download_progress.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace selvane::download {

std::optional<std::uint64_t> content_length(std::optional<std::string_view> header_value) {
  if (!header_value) return std::nullopt;
  std::string_view v = *header_value;
  for (unsigned char c : v) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so the arithmetic cannot wrap: 18446744073709551615 still
    // parses, while a last digit of 6 makes the limit 1844674407370955160 and the value is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {
double one_decimal_mib(std::uint64_t bytes) {
  // Rounds to a tenth: 77704715 bytes are about 74.105 MiB and give 74.1.
  return std::round(static_cast<double>(bytes) / 1048576.0 * 10.0) / 10.0;
}
}  // namespace

std::string download_progress_json(std::uint64_t done, std::optional<std::uint64_t> total) {
  nlohmann::json j = nlohmann::json::object();
  j["done_mb"] = one_decimal_mib(done);
  if (total) {
    // A total of 0 counts as complete, which also keeps it out of the division.
    std::uint64_t pct = 100;
    if (*total != 0) {
      // done * 100 in 128 bits so that no realistic count can overflow.
      unsigned __int128 q = static_cast<unsigned __int128>(done) * 100 / *total;
      // The division truncates, so 999 of 1000 bytes show 99; more bytes than announced stay at
      // 100.
      pct = q > 100 ? 100 : static_cast<std::uint64_t>(q);
    }
    j["pct"] = pct;
    j["total_mb"] = one_decimal_mib(*total);
  } else {
    j["pct"] = nullptr;
    j["total_mb"] = nullptr;
  }
  return j.dump();
}

ProgressReader::ProgressReader(std::optional<std::uint64_t> total, Emit emit, Clock clock)
    : total_(total), emit_(std::move(emit)), clock_(std::move(clock)) {
  // The first interval runs from construction, not from the first read.
  last_emit_ = now();
}

std::chrono::steady_clock::time_point ProgressReader::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ProgressReader::on_read(std::size_t n) {
  done_ += n;
  auto t = now();
  if (n == 0 || t - last_emit_ >= std::chrono::milliseconds(500)) {
    emit_now();
    last_emit_ = t;
  }
}

void ProgressReader::emit_now() {
  if (emit_) emit_(download_progress_json(done_, total_));
}

}  // namespace selvane::download
