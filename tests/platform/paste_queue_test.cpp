#include "platform/paste_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/fake_clipboard.h"
#include "platform/fake_key_injector.h"

namespace selvane::platform {
namespace {

using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

struct PasteQueueTest : ::testing::Test {
  FakeClipboard clipboard;
  FakeKeyInjector keys;
  std::mutex waits_m;
  std::vector<milliseconds> waits;
  PasteQueue queue{clipboard, keys, [this](milliseconds d) {
                     std::lock_guard lock(waits_m);
                     waits.push_back(d);
                   }};
};

TEST_F(PasteQueueTest, PastesThenPutsThePreviousTextBack) {
  clipboard.put("before");
  std::optional<std::string> at_ctrl_v;
  keys.on_event([&](const std::string& e) {
    if (e == "V click") at_ctrl_v = clipboard.current();
  });

  ASSERT_TRUE(queue.paste_text("dictated"));

  EXPECT_EQ(keys.events(), (Strings{"Control press", "V click", "Control release"}));
  EXPECT_EQ(keys.sends(), 1);  // the three together
  EXPECT_EQ(at_ctrl_v, "dictated");
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(80), milliseconds(600)}));
  EXPECT_EQ(clipboard.current(), "before");
}

// Keys crossed by the person's: the window may have got nothing or a bare V,
// so the text stays on the clipboard for them, and the earlier text is not
// put back over it.
TEST_F(PasteQueueTest, ACrossedPasteLeavesItsTextOnTheClipboard) {
  clipboard.put("before");
  keys.deliver(Delivery::Crossed);

  auto pasted = queue.paste_text("dictated");

  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, Pasted::LeftOnClipboard);
  EXPECT_EQ(clipboard.current(), "dictated");
  EXPECT_EQ(clipboard.writes(), (Strings{"dictated"}));

  keys.deliver(Delivery::Whole);
  pasted = queue.paste_text("next");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(*pasted, Pasted::Typed);
  EXPECT_EQ(clipboard.current(), "dictated");
}

// The program ends while a paste waits for the person to let go of their
// keys: the wait ends at once, so the paste's restore, and the step after
// it, still come before the deadline.
TEST(PasteQueueEnd, AnEndCutsThePastesWaitForHeldKeysShort) {
  FakeClipboard clipboard;
  FakeKeyInjector keys;
  clipboard.put("the user's text");
  std::promise<void> waiting;
  keys.on_send([&](const std::atomic<bool>& cut_wait) {
    waiting.set_value();
    // As long as the person holds a key, up to a bound far past the deadline.
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cut_wait && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(milliseconds(1));
  });
  PasteQueue queue(clipboard, keys, [](milliseconds) {});
  std::thread paste([&] { EXPECT_TRUE(queue.paste_text("dictated")); });
  waiting.get_future().wait();

  std::optional<std::string> at_step;
  EXPECT_TRUE(queue.run_between_pastes(std::chrono::steady_clock::now() + std::chrono::seconds(2),
                                       [&] { at_step = clipboard.current(); }, PasteQueue::ThenPastes::Resume));
  paste.join();
  EXPECT_EQ(at_step, "the user's text");

  // Resumed, a later paste waits for held keys again.
  std::atomic<bool> cut_later{true};
  keys.on_send([&](const std::atomic<bool>& cut_wait) { cut_later = cut_wait.load(); });
  EXPECT_TRUE(queue.paste_text("later"));
  EXPECT_FALSE(cut_later);
}

// What the clipboard holds when the restore comes decides it: only the
// pasted text (still ours, or a clipboard manager's copy of it) is replaced.
TEST(PasteQueueRestore, PutsThePreviousTextBackOnlyOverThePastedText) {
  struct Case {
    const char* meanwhile;
    std::function<void(FakeClipboard&)> happen;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"nothing", [](FakeClipboard&) {}, "before"},
      {"a manager took over the pasted text", [](FakeClipboard& c) { c.put("dictated"); }, "before"},
      {"the user copied text", [](FakeClipboard& c) { c.put("the user's copy"); }, "the user's copy"},
      {"the user copied the pasted text with more", [](FakeClipboard& c) { c.put("dictated!"); }, "dictated!"},
      {"the user copied a picture", [](FakeClipboard& c) { c.put_picture(); }, std::nullopt},
      {"the owner went away", [](FakeClipboard& c) { c.put(std::nullopt); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    FakeClipboard cb;
    FakeKeyInjector k;
    PasteQueue q(cb, k, [&](milliseconds d) {
      if (d == PasteQueue::kRestoreDelay) c.happen(cb);
    });
    cb.put("before");

    ASSERT_TRUE(q.paste_text("dictated"));

    EXPECT_EQ(cb.current(), c.after);
    const bool restored = c.after == "before";
    EXPECT_EQ(cb.writes(), (restored ? Strings{"dictated", "before"} : Strings{"dictated"}));
  }
}

TEST_F(PasteQueueTest, WithoutPreviousTextThePastedTextStays) {
  ASSERT_TRUE(queue.paste_text("dictated"));
  EXPECT_EQ(clipboard.current(), "dictated");

  clipboard.put_picture();
  ASSERT_TRUE(queue.paste_text("second"));
  EXPECT_EQ(clipboard.current(), "second");
  EXPECT_EQ(clipboard.writes(), (Strings{"dictated", "second"}));
}

TEST_F(PasteQueueTest, ClipboardWriteFailureSendsNoKeysAndWaitsNothing) {
  clipboard.put("before");
  clipboard.fail_writes("clipboard is locked");

  auto r = queue.paste_text("dictated");

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clipboard is locked");
  EXPECT_TRUE(keys.events().empty());
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(clipboard.current(), "before");
}

TEST_F(PasteQueueTest, KeyFailuresStopTheSequenceButTheClipboardIsStillRestored) {
  struct Case {
    int failing_event;  // -1: the simulator cannot be made
    Strings events;
  };
  const Case cases[] = {
      {-1, {}},
      {0, {}},
      {1, {"Control press", "Control release (held)"}},
      {2, {"Control press", "V click", "Control release (held)"}},
  };
  for (const Case& c : cases) {
    FakeClipboard cb;
    FakeKeyInjector k;
    std::vector<milliseconds> w;
    PasteQueue q(cb, k, [&](milliseconds d) { w.push_back(d); });
    cb.put("before");
    if (c.failing_event < 0)
      k.fail_create("no keyboard");
    else
      k.fail_event(c.failing_event, "no keyboard");

    auto r = q.paste_text("dictated");

    ASSERT_FALSE(r) << c.failing_event;
    EXPECT_EQ(r.error(), "no keyboard");
    EXPECT_EQ(k.events(), c.events) << c.failing_event;
    EXPECT_EQ(w, (std::vector<milliseconds>{milliseconds(80), milliseconds(600)}));
    EXPECT_EQ(cb.current(), "before") << c.failing_event;
  }
}

TEST_F(PasteQueueTest, SetClipboardTextReturnsThePreviousTextAndLeavesTheNewOne) {
  EXPECT_EQ(queue.set_clipboard_text("first").value(), std::nullopt);
  EXPECT_EQ(queue.set_clipboard_text("second").value(), "first");
  EXPECT_EQ(clipboard.current(), "second");
  EXPECT_TRUE(keys.events().empty());
  EXPECT_TRUE(waits.empty());

  clipboard.fail_writes("denied");
  auto r = queue.set_clipboard_text("third");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "denied");
}

TEST(PasteQueueOrder, ASecondPasteWaitsForTheFirstOnesRestore) {
  FakeClipboard clipboard;
  FakeKeyInjector keys;
  clipboard.put("before");
  std::promise<void> first_in_settle, let_first_go;
  auto let_go = let_first_go.get_future().share();
  std::atomic<int> settles{0};
  PasteQueue queue(clipboard, keys, [&](milliseconds d) {
    if (d == PasteQueue::kSettle && settles++ == 0) {
      first_in_settle.set_value();
      let_go.wait();
    }
  });
  std::mutex seen_m;
  Strings seen_at_ctrl_v;
  keys.on_event([&](const std::string& e) {
    std::lock_guard lock(seen_m);
    if (e == "V click") seen_at_ctrl_v.push_back(*clipboard.current());
  });

  std::thread first([&] { EXPECT_TRUE(queue.paste_text("one")); });
  first_in_settle.get_future().wait();
  std::thread second([&] { EXPECT_TRUE(queue.paste_text("two")); });
  std::thread park([&] {
    // Parking text must not land inside another paste either.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(queue.set_clipboard_text("parked"));
  });
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(clipboard.writes(), Strings{"one"});  // the others are waiting
  let_first_go.set_value();
  first.join();
  second.join();
  park.join();

  EXPECT_EQ(seen_at_ctrl_v, (Strings{"one", "two"}));
  // Each paste's write and restore are adjacent, whichever of the two
  // waiting calls came first.
  Strings writes = clipboard.writes();
  EXPECT_TRUE(writes == (Strings{"one", "before", "two", "before", "parked"}) ||
              writes == (Strings{"one", "before", "parked", "two", "parked"}))
      << ::testing::PrintToString(writes);
}

// The program's end (or restart) lets the paste under way put the previous
// text back before its step runs, and no paste starts meanwhile; with a
// deadline that comes first, the step does not run at all.
TEST(PasteQueueEnd, TheStepRunsBetweenPastesWithinItsDeadline) {
  FakeClipboard clipboard;
  FakeKeyInjector keys;
  clipboard.put("the user's text");
  std::promise<void> first_restoring, let_first_go;
  auto let_go = let_first_go.get_future().share();
  std::atomic<int> restores{0};
  PasteQueue queue(clipboard, keys, [&](milliseconds d) {
    if (d == PasteQueue::kRestoreDelay && restores++ == 0) {
      first_restoring.set_value();
      let_go.wait();
    }
  });
  std::thread first([&] { EXPECT_TRUE(queue.paste_text("dictated")); });
  first_restoring.get_future().wait();

  // A deadline that comes while the paste still waits to restore.
  bool ran = false;
  EXPECT_FALSE(queue.run_between_pastes(std::chrono::steady_clock::now() + milliseconds(50),
                                        [&] { ran = true; }, PasteQueue::ThenPastes::Resume));
  EXPECT_FALSE(ran);

  std::optional<std::string> seen;
  std::thread end([&] {
    EXPECT_TRUE(queue.run_between_pastes(std::chrono::steady_clock::now() + std::chrono::seconds(30), [&] {
      seen = clipboard.current();
      std::this_thread::sleep_for(milliseconds(50));  // a later paste would start meanwhile
      clipboard.put("handed over");
    }, PasteQueue::ThenPastes::Resume));
  });
  std::thread second;
  std::this_thread::sleep_for(milliseconds(20));
  second = std::thread([&] { EXPECT_TRUE(queue.paste_text("later")); });
  std::this_thread::sleep_for(milliseconds(20));
  let_first_go.set_value();
  first.join();
  end.join();
  second.join();

  EXPECT_EQ(seen, "the user's text");
  // The later paste came after the step, and found its text as the previous.
  EXPECT_EQ(clipboard.writes(), (Strings{"dictated", "the user's text", "later", "handed over"}));
  EXPECT_EQ(clipboard.current(), "handed over");
}

}  // namespace
}  // namespace selvane::platform
