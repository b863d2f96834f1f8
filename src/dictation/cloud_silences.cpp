/*
 * Hands out one shared record per recording id, replacing the kept one when a higher id arrives;
 * earlier holders keep theirs through shared_ptr.
 */
#include "dictation/cloud_silences.h"

namespace selvane::dictation {

std::shared_ptr<engine::CloudSilence> CloudSilences::of(std::uint64_t recording) {
  std::lock_guard lock(m_);
  if (current_ && recording == recording_) return current_;
  if (current_ && recording < recording_) return std::make_shared<engine::CloudSilence>();
  recording_ = recording;
  current_ = std::make_shared<engine::CloudSilence>();
  return current_;
}

}  // namespace selvane::dictation
