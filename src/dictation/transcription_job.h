#pragma once
// The transcription job: one thread per stop of a recording and per
// continuous-mode flush. It waits for the capture thread's answer, decodes
// what is left after the segments the worker decoded during pauses, joins
// them, cleans the text, rewrites it when formatting is on, stores it as the
// last transcript and pastes it (or leaves it on the clipboard when no
// application can take it).
//
// Thread: its own (spawn_transcription_job). Locks, one at a time, never
// nested: settings (copy), engine (decode; barrier), closed_segments
// (drain), last_transcript (store). Blocks on the capture thread's reply,
// the decode, the rewrite (up to its time limit), its turn among the jobs
// of the same recording and the paste.
//
// The jobs of one recording deliver their text in the order they were
// started, each pasted text after the first with a leading space, so the
// pieces of a continuous recording read as one text. A piece that could not
// be typed (no window takes text, or the person's keys crossed its Ctrl+V)
// is left on the clipboard together with the recording's other such pieces
// (text_left_on_clipboard.h), and the recording's later pieces report "not
// typed" rather than "typed ✓" while they wait there. A final decode that
// fails, "engine not loaded" included, still lets the segments already
// decoded be pasted, so no closed segment is lost. `busy` is cleared on every
// path, so a failed job never keeps new recordings from starting. A cloud
// service that left an earlier request of the same recording unanswered is
// not asked again (cloud_silences.h): the job fails at once with that error.
// Audio without a speech frame, after the worker already took this
// recording's speech (speech_taken.h), is the silence after the last words:
// it is not decoded and gives no text.
#include "audio/audio_command.h"
#include "core/app.h"
#include "dictation/paste_order.h"

namespace selvane::dictation {

struct TranscriptionJob {
  App app;
  ReplyReceiver<CaptureReply> reply;
  // A stop (true: clears busy at the end, may rewrite) or a flush (false).
  bool ends_recording = true;
  PasteOrder::Ticket ticket;
};

inline constexpr std::size_t kMinUtteranceSamples = 1600;

void run_transcription_job(TranscriptionJob job);

}  // namespace selvane::dictation
