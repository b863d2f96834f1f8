#pragma once
// PasteQueue: the Paster over a Clipboard and a KeyInjector. Pastes and
// clipboard writes run one at a time, in the order they were asked for, so
// one paste's restore of the previous clipboard text never lands between
// another paste's clipboard write and its Ctrl+V.
//
// Threads: any thread except the GTK main thread (run_between_pastes: also
// the main thread as the program ends). A call blocks while an earlier one
// runs, then for its own waits. Takes only its own queue lock; never calls
// back into the caller (run_between_pastes: its step, without the lock).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clipboard.h"
#include "platform/key_injector.h"
#include "platform/paster.h"

namespace selvane::platform {

class PasteQueue final : public Paster {
 public:
  // Between setting the clipboard and the first key event.
  static constexpr std::chrono::milliseconds kSettle{80};
  // Between the last key event and putting the previous text back, which
  // happens only while the clipboard still holds the pasted text: a copy
  // the user made in this time stays.
  static constexpr std::chrono::milliseconds kRestoreDelay{600};

  using Wait = std::function<void(std::chrono::milliseconds)>;

  // clipboard and keys must outlive the queue. wait defaults to sleeping.
  PasteQueue(Clipboard& clipboard, KeyInjector& keys, Wait wait = {});

  Result<std::optional<std::string>> set_clipboard_text(std::string_view text) override;
  Result<Pasted> paste_text(std::string_view text) override;

  enum class ThenPastes { Resume, Stop };
  // For the program's end or restart: the paste or clipboard write under way
  // finishes (a paste still waiting for the person to let go of their keys
  // stops waiting and sends them now; its restore puts the previous text
  // back) and no other starts; then `step` runs. Afterwards the pastes waiting for their turn go
  // on (Resume) or wait until resume() (Stop: the process is ending or being
  // replaced). Waits until `deadline` at most: false when the write under way
  // had not ended by then, and `step` did not run.
  bool run_between_pastes(std::chrono::steady_clock::time_point deadline, const std::function<void()>& step,
                          ThenPastes then);
  // Lets the pastes go on after a Stop: the restart that was to replace the
  // process failed, and the program goes on.
  void resume();

 private:
  class Ticket;
  Result<std::optional<std::string>> swap_clipboard(std::string_view text);
  Result<Delivery> send_ctrl_v();

  Clipboard& clipboard_;
  KeyInjector& keys_;
  Wait wait_;

  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool in_turn_ = false;  // a paste or clipboard write runs
  bool held_ = false;     // no turn may start (run_between_pastes)
  // Set by run_between_pastes: the paste under way sends its keys without
  // waiting any longer for the person's.
  std::atomic<bool> cut_wait_{false};
};

}  // namespace selvane::platform
