#pragma once
// The settings lock and the record's revision. Whoever holds the lock may
// have changed the record, so each plain unlock moves the revision on; a
// hold that only reads ends with unlock_unchanged (SettingsReadHold) and
// leaves it. What is kept for one revision (the get_settings reply text) is
// then stale after any change, whichever code made it, and reused
// otherwise.
//
// Threads: any. lock() blocks while another thread holds it (a setter holds
// it across a save: file I/O and a credential-store round trip). A
// BasicLockable, so std::lock_guard and std::unique_lock take it.
#include <cstdint>
#include <mutex>

namespace selvane {

class SettingsLock {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  // Ends a hold that may have changed the record.
  void unlock() {
    ++revision_;
    mutex_.unlock();
  }
  // Ends a hold that changed nothing.
  void unlock_unchanged() { mutex_.unlock(); }
  // Read with the lock held.
  std::uint64_t revision() const { return revision_; }

 private:
  std::mutex mutex_;
  std::uint64_t revision_ = 0;  // guarded by mutex_
};

// Holds the settings lock to read the record only; the revision stays.
class SettingsReadHold {
 public:
  explicit SettingsReadHold(SettingsLock& lock) : lock_(lock) { lock_.lock(); }
  ~SettingsReadHold() { lock_.unlock_unchanged(); }
  SettingsReadHold(const SettingsReadHold&) = delete;
  SettingsReadHold& operator=(const SettingsReadHold&) = delete;

 private:
  SettingsLock& lock_;
};

}  // namespace selvane
