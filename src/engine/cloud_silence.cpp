/*
 * Holds the first error noted behind a mutex; error() hands out a copy, so its caller needs no
 * lock afterwards.
 */
#include "engine/cloud_silence.h"

namespace selvane::engine {

std::optional<std::string> CloudSilence::error() const {
  std::lock_guard lock(m_);
  return error_;
}

void CloudSilence::note(const std::string& error) {
  std::lock_guard lock(m_);
  if (!error_) error_ = error;
}

}  // namespace selvane::engine
