// The pieces of a continuous recording that could not be typed (keys
// crossed by the person's, or no window to take them) stay on the clipboard
// together, in order; the bar's ⏎ types exactly them, and the recording ends
// by saying so. Runs on the real paste queue over a fake clipboard and keys.
#include <gtest/gtest.h>

#include "dictation/recording_control.h"
#include "dictation/text_injection.h"
#include "dictation/transcription_job.h"
#include "dictation_rig.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_key_injector.h"
#include "platform/paste_queue.h"

namespace selvane::dictation {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

constexpr const char* kNotTyped = "not typed — click your text box, then tap ⏎ (or Ctrl+V)";
constexpr const char* kNotTypedPartial = "\"not typed — click your text box, tap ⏎\"";

// How a piece's delivery goes.
enum class Piece { Whole, Crossed, NoTarget, Nothing };

class TextLeftOnClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.load_engine();
    rig.sv.paster = &queue;
    clipboard.put("the user's text");
    // What each Ctrl+V pastes: the clipboard at the moment of its V.
    keys.on_event([this](const std::string& event) {
      if (event == "V click") pasted_at_v.push_back(clipboard.current().value_or(""));
    });
  }

  // One job of `recording`: a flush, or the stop that ends it.
  void piece(std::uint64_t recording, Piece how, std::string text, bool ends_recording = false) {
    rig.decode = [text](std::span<const float>) -> Result<std::string> { return text; };
    keys.deliver(how == Piece::Crossed ? platform::Delivery::Crossed : platform::Delivery::Whole);
    if (how == Piece::NoTarget) rig.foreground.put(std::nullopt);
    else rig.foreground.put(platform::ForegroundWindowInfo{"gedit", "notes", "gedit", false});
    auto [tx, rx] = make_reply_channel<CaptureReply>();
    const std::size_t n = how == Piece::Nothing ? 100 : 16000;
    tx.send(CapturedAudio{samples(n, kSpeech), 16000, 1});
    if (ends_recording) rig.state.busy = true;
    run_transcription_job(TranscriptionJob{rig.app, std::move(rx), ends_recording, rig.sv.paste_order.take(recording)});
  }

  // The bar's ⏎; what its Ctrl+V pasted.
  std::string insert_last() {
    keys.deliver(platform::Delivery::Whole);
    const std::size_t before = pasted_at_v.size();
    bar_insert_last(rig.app);
    rig.run_last_spawned();
    return pasted_at_v.size() == before + 1 ? pasted_at_v.back() : "(no paste)";
  }

  std::string last_state() { return rig.states().back(); }
  std::string last_partial() {
    auto partials = rig.events.payloads(event::kPartial);
    return partials.empty() ? "" : partials.back();
  }

  Rig rig;
  platform::FakeClipboard clipboard;
  platform::FakeKeyInjector keys;
  platform::PasteQueue queue{clipboard, keys, [](std::chrono::milliseconds) {}};
  Strings pasted_at_v;
};

// Whatever the order of crossed, parked and typed pieces: the ones not typed
// are on the clipboard, joined as the recording's flushes are, after every
// later piece's restore; ⏎ types exactly them, once; the recording ends "not
// typed". Without any, ⏎ repeats the last dictation and it ends "typed ✓".
TEST_F(TextLeftOnClipboardTest, PiecesNotTypedStayOnTheClipboardTogetherAndTheInsertTypesThem) {
  struct Case {
    std::string name;
    std::vector<Piece> flushes;  // "Alpha", "Bravo", …; then the stop: "Omega"
    Piece stop;
    std::string left;  // on the clipboard and typed by ⏎; empty: none left
  };
  const Case cases[] = {
      {"crossed, then whole", {Piece::Crossed}, Piece::Whole, "Alpha"},
      {"two crossed in a row", {Piece::Crossed, Piece::Crossed}, Piece::Whole, "Alpha Bravo"},
      {"crossed, whole, crossed", {Piece::Crossed, Piece::Whole, Piece::Crossed}, Piece::Whole, "Alpha Charlie"},
      {"crossed, then no target", {Piece::Crossed, Piece::NoTarget}, Piece::Whole, "Alpha Bravo"},
      {"no target twice", {Piece::NoTarget, Piece::NoTarget}, Piece::Whole, "Alpha Bravo"},
      {"whole, crossed, then crossed at the stop", {Piece::Whole, Piece::Crossed}, Piece::Crossed, "Bravo Omega"},
      {"crossed, then nothing at the stop", {Piece::Crossed}, Piece::Nothing, "Alpha"},
      {"all whole", {Piece::Whole, Piece::Whole}, Piece::Whole, ""},
  };
  const Strings names = {"Alpha", "Bravo", "Charlie"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.events.clear();
    clipboard.put("the user's text");
    const std::uint64_t recording = rig.sv.paste_order.begin_recording();
    for (std::size_t i = 0; i < c.flushes.size(); ++i) {
      piece(recording, c.flushes[i], names[i]);
      if (c.flushes[i] != Piece::Whole) {
        EXPECT_EQ(last_partial(), kNotTypedPartial) << i;
      }
    }
    piece(recording, c.stop, "Omega", true);
    EXPECT_FALSE(rig.state.busy);
    const std::string last = c.stop == Piece::Nothing ? names[c.flushes.size() - 1] : "Omega";

    if (c.left.empty()) {
      EXPECT_EQ(last_state(), state_json("idle", "typed ✓"));
      EXPECT_EQ(clipboard.current(), "the user's text");
      EXPECT_EQ(insert_last(), last);
      continue;
    }
    EXPECT_EQ(clipboard.current(), c.left);
    EXPECT_EQ(last_state(), state_json("idle", kNotTyped));
    EXPECT_EQ(last_partial(), kNotTypedPartial);
    EXPECT_EQ(insert_last(), c.left);
    EXPECT_EQ(last_state(), state_json("idle", "typed ✓"));
    // Typed now: ⏎ goes back to repeating the last dictation.
    EXPECT_EQ(insert_last(), last);
  }
}

// A ⏎ whose own keys were crossed types nothing for sure: the pieces still
// wait, for the next ⏎.
TEST_F(TextLeftOnClipboardTest, AnInsertThatIsCrossedItselfKeepsThePiecesWaiting) {
  const std::uint64_t recording = rig.sv.paste_order.begin_recording();
  piece(recording, Piece::Crossed, "Alpha");
  piece(recording, Piece::Whole, "Omega", true);

  keys.deliver(platform::Delivery::Crossed);
  bar_insert_last(rig.app);
  rig.run_last_spawned();
  EXPECT_EQ(pasted_at_v.back(), "Alpha");
  EXPECT_EQ(last_state(), state_json("idle", kNotTyped));
  EXPECT_EQ(clipboard.current(), "Alpha");

  EXPECT_EQ(insert_last(), "Alpha");
  EXPECT_EQ(insert_last(), "Omega");
}

// A new recording starts afresh: the earlier one's pieces are no longer what
// ⏎ types, and its own pieces left on the clipboard are not joined to them.
TEST_F(TextLeftOnClipboardTest, ANewRecordingStartsAfresh) {
  const std::uint64_t first = rig.sv.paste_order.begin_recording();
  piece(first, Piece::Crossed, "Alpha");
  piece(first, Piece::Whole, "Omega", true);

  start_recording(rig.app);
  (void)rig.take_spawned();  // the new recording's worker and meter, not run
  EXPECT_EQ(insert_last(), "Omega");

  const std::uint64_t second = rig.sv.paste_order.current_recording();
  piece(second, Piece::Crossed, "Delta");
  EXPECT_EQ(clipboard.current(), "Delta");
  EXPECT_EQ(insert_last(), "Delta");
}

}  // namespace
}  // namespace selvane::dictation
