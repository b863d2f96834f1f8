/*
 * Waits, reads the key and hands an answer to the callback, all on one thread that is woken early
 * through flags guarded by mutex_.
 */
#include "core/cloud_key_recheck.h"

#include "core/cloud_key_store.h"

namespace selvane {

CloudKeyRecheck::CloudKeyRecheck(CloudKeyStore& keys, Found found, RecheckPauses pauses)
    : keys_(keys), found_(std::move(found)), pauses_(pauses), thread_([this] { run(); }) {
  keys_.on_key_wanted([this] { read_now(); });
}

CloudKeyRecheck::~CloudKeyRecheck() {
  // Unregistered first: on_key_wanted takes the lock under which want_key calls the callback, so
  // once it returns no such call is still using this object.
  keys_.on_key_wanted({});
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CloudKeyRecheck::read_now() {
  {
    std::lock_guard lock(mutex_);
    now_ = true;
  }
  wake_.notify_all();
}

void CloudKeyRecheck::run() {
  auto pause = pauses_.first;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, pause, [&] { return stop_ || now_; });
      if (stop_) return;
      now_ = false;
    }
    if (keys_.known()) return;
    auto read = keys_.read_again();
    if (read) {
      try {
        found_(std::move(*read));
        return;
      } catch (...) {
        // Nothing escapes the thread: read again after the next pause.
      }
    }
    // With the default pauses this gives 1000, 2000, 4000 and so on to 32000, then 60000 ms.
    pause = pauses_.after(pause);
  }
}

}  // namespace selvane
