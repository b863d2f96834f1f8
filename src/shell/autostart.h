#pragma once
// The start-at-login entry: on Linux an XDG autostart file,
// $XDG_CONFIG_HOME/autostart/com.orlenfield.selvane.desktop, that starts the
// program's own executable (autostart_file.h); tests use an in-memory fake.
//
// Threads: start-up (setup_app, main thread) and the set_autostart command
// call it; our callers never call it concurrently. Calls do small file I/O
// and may block briefly. No lock of ours is taken inside; the settings lock
// is never held around a call.
#include "core/result.h"

namespace selvane::shell {

class AutostartFacility {
 public:
  virtual ~AutostartFacility() = default;
  // Creates (true) or removes (false) the entry. Removing an entry that
  // does not exist succeeds. The error is the system's text.
  virtual Result<void> set_enabled(bool enabled) = 0;
  // Whether the entry exists.
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace selvane::shell
