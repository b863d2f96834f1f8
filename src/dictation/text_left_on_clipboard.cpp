/*
 * A snapshot from waiting() carries its recording number and piece count, and typed() later uses
 * both to remove just those pieces, so the mutex need not be held while the text is typed.
 */
#include "dictation/text_left_on_clipboard.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

namespace selvane::dictation {

void TextLeftOnClipboard::begin_recording(std::uint64_t recording) {
  std::lock_guard lock(m_);
  recording_ = recording;
  pieces_.clear();
}

std::string TextLeftOnClipboard::add(std::uint64_t recording, std::string piece) {
  std::lock_guard lock(m_);
  if (recording != recording_) {
    recording_ = recording;
    pieces_.clear();
  }
  pieces_.push_back(std::move(piece));
  return joined();
}

bool TextLeftOnClipboard::waiting_for(std::uint64_t recording) {
  std::lock_guard lock(m_);
  return recording == recording_ && !pieces_.empty();
}

std::optional<TextLeftOnClipboard::Waiting> TextLeftOnClipboard::waiting() {
  std::lock_guard lock(m_);
  if (pieces_.empty()) return std::nullopt;
  return Waiting{joined(), recording_, pieces_.size()};
}

void TextLeftOnClipboard::typed(const Waiting& typed) {
  std::lock_guard lock(m_);
  // A snapshot of a replaced recording removes nothing; the count check keeps the erase range
  // inside the list.
  if (typed.recording != recording_ || typed.count > pieces_.size()) return;
  // add() only appends, so the snapshot's pieces still come first: with count 2 and three pieces
  // now, the third stays.
  pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(typed.count));
}

std::string TextLeftOnClipboard::joined() const { return fmt::format("{}", fmt::join(pieces_, " ")); }

}  // namespace selvane::dictation
