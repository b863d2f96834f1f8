#pragma once
// The credential store as the settings use it: it also knows whether the
// cloud key in the Settings record is the stored one.
//
// A key read that fails or gets no answer in time (a busy keyring, an unlock
// prompt answered late, a keyring left locked) leaves the key unknown: the record then holds "",
// which is not the user's choice of no key. While the key is unknown, saves
// neither store nor erase it (store() and erase() succeed without a call, and
// without waiting for a read in progress), so a save after a slow start never
// deletes the user's key. The key becomes
// known again when a read answers (CloudKeyRecheck, then the engine's
// adopt_stored_key) or when the user sets a key or clears it (set_groq_key).
//
// Threads: any thread. Calls into the inner store are serialised by a lock of
// this object's own, taken after the settings lock when a save holds that
// (never the other way round). mark_known() and the test of known() that
// decides a record change are made with the settings lock held, so a save
// sees the record and the state change together.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret_store.h"

namespace selvane {

class CloudKeyStore final : public SecretStore {
 public:
  // `inner` must outlive this object.
  explicit CloudKeyStore(SecretStore& inner) : inner_(inner) {}

  // Reads the stored key. A read that answers makes the key known; one that
  // fails makes it unknown (start-up's read).
  SecretResult<std::optional<std::string>> load() override;
  // Passed on while the key is known; while it is unknown, nothing is
  // written and the call succeeds.
  SecretResult<> store(std::string_view secret) override;
  SecretResult<> erase() override;

  // Reads the stored key again without changing whether it is known. It
  // never asks to unlock a keyring: nobody asked for these reads, and a
  // prompt the user dismissed would come back with each of them.
  SecretResult<std::optional<std::string>> read_again();

  bool known() const { return known_; }
  // A cloud call may come soon (a recording starts): asks the recheck to
  // read now rather than after its pause. Never blocks; nothing happens
  // while no recheck runs.
  void want_key();
  // The recheck's wake-up; empty to remove it.
  void on_key_wanted(std::function<void()> wake);
  // The record holds the user's own key now, or the one a late read found.
  // Call with the settings lock held, before the save that should write it.
  void mark_known() { known_ = true; }
  // A change that marked it known was undone: the record holds no key that
  // was read or chosen again. Same lock rule as mark_known.
  void mark_unknown() { known_ = false; }

 private:
  SecretStore& inner_;
  std::mutex calls_;
  std::mutex wake_lock_;
  std::function<void()> wake_;
  std::atomic<bool> known_{true};
};

}  // namespace selvane
