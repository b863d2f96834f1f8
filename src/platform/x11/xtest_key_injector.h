#pragma once
// KeyInjector on X11 through the XTest extension. Each simulator opens a
// display connection of its own (Xlib is used from its creating thread
// only) and, before its first key, lets go of modifier keys the user still
// holds (say Shift or Alt of a hotkey), so a Ctrl+V arrives as just that.
//
// Threads: create() from any thread except the GTK main thread; a simulator
// is used and destroyed on the thread that made it.
#include "platform/key_injector.h"

namespace selvane::platform {

class XTestKeyInjector final : public KeyInjector {
 public:
  Result<std::unique_ptr<KeyboardSimulator>> create() override;
};

}  // namespace selvane::platform
