/*
 * Keeps only the highest recording id marked.
 */
#include "dictation/speech_taken.h"

namespace selvane::dictation {

void SpeechTaken::mark(std::uint64_t recording) {
  std::lock_guard lock(m_);
  // A late mark from an older recording changes nothing: after 5, marking 4 keeps 5.
  if (!newest_ || *newest_ < recording) newest_ = recording;
}

bool SpeechTaken::taken(std::uint64_t recording) {
  std::lock_guard lock(m_);
  return newest_ == recording;
}

}  // namespace selvane::dictation
