#pragma once
// Reads the cloud key again in the background while it is unknown
// (cloud_key_store.h), until the store answers or the key becomes known
// some other way (the user set one).
//
// The pauses between reads grow: `first`, then doubled each time, up to
// `longest`. read_now(), or CloudKeyStore::want_key(), cuts the current
// pause short, for a caller about to need the key. A read that answers goes
// to `found` (the key, or nullopt when none is stored), on the recheck's
// thread; the loop then ends.
//
// Threads: one thread of its own, started by the constructor. The
// destructor stops it and waits for a read in progress (at most the
// store's own bound). read_now() may be called from any thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace selvane {

class CloudKeyStore;

struct RecheckPauses {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{60000};
  // The pause that follows `pause`.
  std::chrono::milliseconds after(std::chrono::milliseconds pause) const { return std::min(pause * 2, longest); }
};

class CloudKeyRecheck {
 public:
  using Found = std::function<void(std::optional<std::string> key)>;

  CloudKeyRecheck(CloudKeyStore& keys, Found found, RecheckPauses pauses = {});
  ~CloudKeyRecheck();
  CloudKeyRecheck(const CloudKeyRecheck&) = delete;
  CloudKeyRecheck& operator=(const CloudKeyRecheck&) = delete;

  void read_now();

 private:
  void run();

  CloudKeyStore& keys_;
  const Found found_;
  const RecheckPauses pauses_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool now_ = false;
  std::thread thread_;
};

}  // namespace selvane
