#pragma once
// CloudSilences: one CloudSilence (engine/cloud_silence.h) per recording,
// shared by the worker's segment decodes and the jobs of that recording, so
// a cloud service that left one of their requests unanswered costs the
// recording one wait, not one per segment. The next recording asks the
// service afresh.
//
// Threads: any. One mutex, held only to find or make the entry.
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/cloud_silence.h"

namespace selvane::dictation {

class CloudSilences {
 public:
  // The record of `recording` (an id of PasteOrder::begin_recording). Only
  // the newest recording's is kept: a straggler of an earlier recording
  // gets one of its own, which it shares with nobody.
  std::shared_ptr<engine::CloudSilence> of(std::uint64_t recording);

 private:
  std::mutex m_;
  std::uint64_t recording_ = 0;
  std::shared_ptr<engine::CloudSilence> current_;
};

}  // namespace selvane::dictation
