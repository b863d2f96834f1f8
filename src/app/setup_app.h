#pragma once
// The setup hook: turns a shell with its three windows into the running
// program. Main thread, once, before the event loop runs.
#include <memory>

#include "app/startup_hooks.h"
#include "core/app.h"
#include "core/cloud_key_recheck.h"
#include "core/result.h"
#include "shell/shell.h"
#include "shell/tray.h"

namespace selvane {
class AppState;
}

namespace selvane::app {

// What setup leaves behind; lives until the process ends.
struct Running {
  std::unique_ptr<AppState> state;
  App app;
  // Runs while start-up could not read the cloud key; declared last, so it
  // stops before the state it writes goes away.
  std::unique_ptr<CloudKeyRecheck> key_recheck;
};

// Errors are fatal start-up errors: "app data dir: …", the capture thread's
// error, or the tray's.
Result<void> setup_app(shell::Shell& shell, const StartupHooks& hooks, const shell::IconRgba& icon,
                       Running& running);

}  // namespace selvane::app
