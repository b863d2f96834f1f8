#pragma once
// One toggle recording on the rig: a phrase and a pause that closes a
// segment, as many times as asked, then more speech and the user's stop;
// the stop's job runs on the calling thread. The segments go to the engine
// in order, then the rest.
#include "dictation/recording_control.h"
#include "dictation/recording_worker.h"
#include "dictation_rig.h"

namespace selvane::dictation::testing {

inline void dictate_with_pauses(Rig& rig, int pauses) {
  rig.state.is_recording = true;
  rig.capture.tx->send(AudioCommand::Start{});
  rig.capture.sync();
  int tick = 0;
  rig.on_sleep = [&](std::chrono::milliseconds) {
    if (tick < pauses) rig.capture.feed(concat({frames(150, kSpeech), frames(44, kQuiet)}));
    if (tick == pauses) {
      rig.capture.feed(frames(100, kSpeech));
      stop_and_transcribe(rig.app);
    }
    ++tick;
  };
  run_recording_worker(rig.app, rig.sv.paste_order.begin_recording());
  rig.on_sleep = nullptr;
  rig.run_last_spawned();
}

// Two pieces: the segment, then the rest.
inline void dictate_with_a_pause(Rig& rig) { dictate_with_pauses(rig, 1); }

}  // namespace selvane::dictation::testing
