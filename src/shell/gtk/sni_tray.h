#pragma once
// The tray icon as a StatusNotifierItem on the D-Bus session bus, with its
// menu exported as com.canonical.dbusmenu. Main thread only: GDBus calls
// arrive on the main loop, and the TrayDescription handlers run there.
//
// When no StatusNotifierWatcher is on the bus the item waits for one to
// appear and registers with it then; the program runs on and one log line
// says so. A host counts only while the watcher reports one registered
// (IsStatusNotifierHostRegistered and its StatusNotifierHostRegistered /
// StatusNotifierHostUnregistered signals) and once the watcher has taken
// our item: our RegisterStatusNotifierItem call succeeded, or the watcher
// lists the item (its StatusNotifierItemRegistered signal, its
// RegisteredStatusNotifierItems property) though its answer came too late.
// A call that timed out is tried again (tray_registration.h). A host that
// leaves ends the count only once the watcher's property says no other host
// is left.
#include <gio/gio.h>

#include <memory>

#include "core/result.h"
#include "shell/tray.h"
#include "shell/tray_registration.h"

namespace selvane::shell::gtk {

class SniTray {
 public:
  // Fails on an unusable spec (no menu items, an empty id).
  static Result<std::unique_ptr<SniTray>> start(TrayDescription spec, TrayRegistrationTiming timing = {});
  ~SniTray();

  // Sends every queued bus message (menu replies among them) before the
  // process ends.
  void flush();

  // Whether a tray host shows the icon: the watcher reports a host and has
  // accepted our registration. When this turns false, the description's
  // on_host_lost runs (on the main thread).
  bool host_registered() const;

  struct State;

 private:
  explicit SniTray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace selvane::shell::gtk
