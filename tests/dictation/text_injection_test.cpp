/*
 * Tests what happens to text on its way out: inserting the last transcript again, quoting text for
 * the logs, and the order in which pastes of one recording take their turns. The insert command
 * only spawns a job, so those tests run the job by hand before looking at pastes and states. The
 * ticket tests use PasteOrder directly, without the rig.
 */
#include "dictation/text_injection.h"

#include <gtest/gtest.h>

#include "dictation/debug_quote.h"
#include "dictation_rig.h"

namespace selvane::dictation {
namespace {

using namespace testing;

void store_last(Rig& rig, std::optional<std::string> text) {
  std::lock_guard lock(rig.state.last_transcript_lock);
  rig.state.last_transcript = std::move(text);
}

TEST(InsertLastTest, WithNothingStoredItOnlyLogs) {
  Rig rig;
  bar_insert_last(rig.app);
  EXPECT_TRUE(rig.logs.has("insert-last: no transcript stored"));
  EXPECT_EQ(rig.events.size(), 0u);
  EXPECT_EQ(rig.spawned_count(), 0u);
}

// The job waits kInsertLastDelay before pasting, and a panel as the foreground window does not
// hold it back. The logged length counts UTF-8 bytes: é takes two, which makes 6.
TEST(InsertLastTest, PastesTheLastTranscriptAfterAShortWaitWhereverTheFocusIs) {
  Rig rig;
  store_last(rig, "héllo");
  rig.foreground.put(platform::ForegroundWindowInfo{"panel", "", "panel", true});
  bar_insert_last(rig.app);
  EXPECT_TRUE(rig.paster.pasted().empty());  // the command returns before the paste
  rig.run_last_spawned();
  EXPECT_EQ(rig.sleeps, (std::vector<std::chrono::milliseconds>{kInsertLastDelay}));
  EXPECT_TRUE(rig.logs.has("insert-last: pasting 6 chars"));
  EXPECT_EQ(rig.paster.pasted(), (std::vector<std::string>{"héllo"}));
  EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("idle", "typed ✓")}));
}

// Busy is set beforehand to show that an insert does not clear a flag it did not set. The
// transcript stays stored, so the insert can be tried again.
TEST(InsertLastTest, AFailedPasteIsReportedAndTheTranscriptKept) {
  Rig rig;
  store_last(rig, "again");
  rig.state.busy = true;
  rig.paster.fail_paste("no keyboard");
  bar_insert_last(rig.app);
  rig.run_last_spawned();
  EXPECT_TRUE(rig.logs.has("insert-last paste failed: no keyboard"));
  EXPECT_EQ(rig.states(), (std::vector<std::string>{state_json("error", "paste failed: no keyboard")}));
  EXPECT_TRUE(rig.state.busy);
  std::lock_guard lock(rig.state.last_transcript_lock);
  EXPECT_EQ(rig.state.last_transcript, "again");
}

// Crossed text ends up in parked, on the clipboard, and the state is idle with a hint instead of
// an error.
TEST(InsertLastTest, AnInsertCrossedByThePersonsKeysIsNotCalledTyped) {
  Rig rig;
  store_last(rig, "again");
  rig.paster.cross_pastes(true);
  bar_insert_last(rig.app);
  rig.run_last_spawned();
  EXPECT_EQ(rig.paster.parked(), (std::vector<std::string>{"again"}));
  EXPECT_EQ(rig.states(),
            (std::vector<std::string>{state_json("idle", "not typed — click your text box, then tap ⏎ (or Ctrl+V)")}));
  EXPECT_TRUE(rig.logs.has("insert-last: keys crossed by the user's — text left on clipboard"));
}

TEST(DebugQuoteTest, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Hello", "\"Hello\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nnext\ttab\rcr", "\"line\\nnext\\ttab\\rcr\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07 del\x7f", "\"bell\\u{7} del\\u{7f}\""},
      {"c1\xc2\x85", "\"c1\\u{85}\""},
      {"café ⏎ 日本", "\"café ⏎ 日本\""},
  };
  // Control characters without a short escape appear as their code point in lowercase hex without
  // leading zeros; the bytes C2 85 are decoded first and give 85. Other non-ASCII text passes
  // unchanged. The NUL case passes its length of 5, as a plain literal would end at the NUL.
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out) << c.in;
}

// The result of wait_turn says whether an earlier ticket of the same recording delivered text,
// which is when the next paste continues it.
TEST(PasteOrderTest, TurnsFollowTheTicketsOfEachRecording) {
  PasteOrder order;
  const auto a = order.begin_recording();
  auto t0 = order.take(a);
  auto t1 = order.take(a);
  const auto b = order.begin_recording();
  auto other = order.take(b);
  EXPECT_FALSE(order.wait_turn(other));  // another recording never waits for a
  order.finish(other, true);

  std::atomic<bool> second_done{false};
  bool continues = false;
  std::thread second([&] {
    continues = order.wait_turn(t1);
    order.finish(t1, true);
    second_done = true;
  });
  // Gives the second thread time to slip past if it did not block; t0 is still unfinished here, so
  // t1 has to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(second_done);
  EXPECT_FALSE(order.wait_turn(t0));
  order.finish(t0, true);
  second.join();
  EXPECT_TRUE(continues);

  auto t2 = order.take(b);  // follows `other`, which delivered text
  EXPECT_TRUE(order.wait_turn(t2));
  order.finish(t2, false);
}

// The lost ticket neither blocks t2 nor hides that t0 delivered text, so t2 still counts as a
// continuation.
TEST(PasteOrderTest, AGivenUpTicketIsSkippedWhetherItsTurnHasComeOrNot) {
  for (bool turn_came : {true, false}) {
    PasteOrder order;
    const auto a = order.begin_recording();
    auto t0 = order.take(a);
    auto lost = order.take(a);
    auto t2 = order.take(a);
    if (turn_came) order.finish(t0, true);
    order.give_up(lost);  // never blocks, even before its turn
    if (!turn_came) order.finish(t0, true);
    EXPECT_TRUE(order.wait_turn(t2)) << turn_came;
    order.finish(t2, true);
  }
}

// Finishing with false passes the turn on, but leaves the next paste as the first text.
TEST(PasteOrderTest, ANothingDeliveredBeforeMeansNoContinuation) {
  PasteOrder order;
  const auto a = order.begin_recording();
  auto t0 = order.take(a);
  auto t1 = order.take(a);
  order.finish(t0, false);
  EXPECT_FALSE(order.wait_turn(t1));
  order.finish(t1, false);
}

}  // namespace
}  // namespace selvane::dictation
