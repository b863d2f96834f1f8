#pragma once
// Private state of GtkShell, shared by the files of this folder. Everything
// here is touched on the main thread only, except `existing` (under
// `existing_mutex`) and `alive` (read by posted work on the main thread).
#include <gtk/gtk.h>
#include <nlohmann/json_fwd.hpp>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shell/autostart_file.h"
#include "shell/current_state.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/sni_tray.h"
#include "shell/page_reload_pacer.h"

namespace selvane::shell::gtk {

// Where the primary button went down on a page, in root coordinates.
struct HeldPress {
  int x_root = 0;
  int y_root = 0;
};

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  WindowDefinition spec;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // none until made (ShellOptions::pages_made_when_shown)
  WebKitUserContentManager* content = nullptr;  // one per window: calls know their window
  std::set<std::string, std::less<>> listened;  // events the current page listens to
  std::string secret;  // the current load's; its messages must carry it
  WindowEventHandler handler;
  std::optional<PhysicalPosition> last_position;
  bool awaiting_screen = false;  // mapped, the window manager has yet to put it on the screen
  PageReloadPacer reload_pacer;  // after its web process ended
  bool reload_pending = false;
  std::optional<HeldPress> primary_press;  // until its release, or a move takes it
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  AppContext context;
  ShellOptions options;
  CommandHandler command_handler;
  std::thread::id main_thread;
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  std::mutex existing_mutex;
  std::set<std::string, std::less<>> existing;  // guarded by existing_mutex
  CurrentState current_state;  // noted as broadcasts are delivered

  std::unique_ptr<AutostartFile> autostart;
  std::unique_ptr<SniTray> tray;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool quit_requested = false;  // exit() may come before the loop runs

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  WindowEntry* find(std::string_view label);
  int scale(const WindowEntry& entry) const;

  // gtk_windows.cpp
  void create_window(const WindowDefinition& spec);
  // The window's webview with its bridge, loading the window's page.
  void create_view(WindowEntry& entry);
  // Makes the view of a window whose page waited for its first showing.
  void ensure_view(WindowEntry& entry);
  // Loads the window's page again after its web process ended, when the
  // pacer says.
  void reload_after_process_end(WindowEntry& entry, std::string_view how);
  // window_drag.cpp: notes the page's presses of the primary button.
  void track_presses(WindowEntry& entry);
  // Hands the window manager a move from the press, while its button is
  // still down; otherwise nothing.
  void begin_move(WindowEntry& entry);
  // page_bridge.cpp
  void attach_bridge(WindowEntry& entry);
  // The page API and facility scripts with a fresh secret, for the next load.
  void install_page_scripts(WindowEntry& entry);
  void deliver(WindowEntry& entry, std::string_view event, std::string_view payload_json);
  // page_server.cpp
  void register_page_scheme();
  // updater_bridge.cpp: the updater's operations and "resources:close".
  // `answer` may be called later, on the main thread.
  void run_updater_call(WindowEntry& entry, std::string_view call, const nlohmann::json& args,
                        std::function<void(bool ok, std::string json_text)> answer);
};

bool is_updater_call(std::string_view call);

}  // namespace selvane::shell::gtk
