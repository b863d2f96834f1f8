// A continuous recording's pieces on the real X11 clipboard and keys: a
// piece whose paste the person's keys crossed stays on the clipboard with
// the others not typed, through the restore of a later piece that was
// typed, and the bar's ⏎ types exactly them into the focused window.
//
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "../x11/paste_desktop_fixture.h"
#include "../x11/person_keys.h"
#include "dictation/text_injection.h"
#include "dictation/transcription_job.h"
#include "dictation_rig.h"
#include "platform/paste_queue.h"
#include "platform/x11/xtest_key_injector.h"

namespace selvane::dictation {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class TextLeftOnClipboardDesktopTest : public test::PasteDesktopTest {};

TEST_F(TextLeftOnClipboardDesktopTest, CrossedPiecesStayOnTheClipboardAndTheInsertTypesExactlyThem) {
  struct Case {
    std::string name;
    std::vector<bool> crossed;  // per piece; the last one ends the recording
    std::string left;
  };
  const Case cases[] = {
      {"crossed, then whole", {true, false}, "Alpha"},
      {"two crossed in a row, then whole", {true, true, false}, "Alpha Bravo"},
  };
  const std::vector<std::string> names = {"Alpha", "Bravo", "Omega"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PasteTarget target;
    ASSERT_TRUE(target.ready());
    ASSERT_TRUE(clipboard_->set_text("the user's text"));

    Rig rig;
    rig.load_engine();
    platform::XTestKeyInjector keys(300ms);
    bool cross = false;
    // A key of the person's, pressed and let go between the paste's last
    // look at the keys and its keys, when the piece is to be crossed: sent
    // through the connection that holds the server, so it comes right there.
    test::PersonKeys person(test::PersonKeys::From::Keyboard);
    ASSERT_TRUE(person.ready());
    keys.between_look_and_keys([&](Display* holding) {
      if (!cross) return;
      person.press_through(holding, "shift");
      person.release_through(holding, "shift");
    });
    platform::PasteQueue queue(*clipboard_, keys);
    rig.sv.paster = &queue;

    const std::uint64_t recording = rig.sv.paste_order.begin_recording();
    for (std::size_t i = 0; i < c.crossed.size(); ++i) {
      const bool ends = i + 1 == c.crossed.size();
      const std::string text = ends ? names.back() : names[i];
      rig.decode = [text](std::span<const float>) -> Result<std::string> { return text; };
      cross = c.crossed[i];
      auto [tx, rx] = make_reply_channel<CaptureReply>();
      tx.send(CapturedAudio{samples(16000, kSpeech), 16000, 1});
      if (ends) rig.state.busy = true;
      run_transcription_job(TranscriptionJob{rig.app, std::move(rx), ends, rig.sv.paste_order.take(recording)});
    }
    cross = false;

    // The last piece was typed, and its restore has run.
    EXPECT_EQ(clipboard_->text().value_or("(no text)"), c.left);
    EXPECT_EQ(rig.states().back(), state_json("idle", "not typed — click your text box, then tap ⏎ (or Ctrl+V)"));

    const std::string before = target.settled("");
    bar_insert_last(rig.app);
    rig.run_last_spawned();
    EXPECT_EQ(rig.states().back(), state_json("idle", "typed ✓"));
    EXPECT_EQ(target.settled(before), before + c.left);
    EXPECT_EQ(clipboard_->text().value_or("(no text)"), c.left);
  }
}

}  // namespace
}  // namespace selvane::dictation
