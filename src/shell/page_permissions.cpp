/*
 * Decides what a page may ask of the shell and which addresses the opener may open. The default
 * table grants each listed operation to three window labels on local pages. Page calls are split
 * by the colon in their name: commands are judged by origin alone, operations by their grant's
 * origin and label patterns. Labels and addresses go through the same wildcard matcher, and
 * whatever no rule admits is refused with a text for the page.
 */
#include "shell/page_permissions.h"

#include <array>
#include <cctype>

#include "core/shown_value.h"

namespace selvane::shell {
namespace {

// The granted operations, by facility. The settings page uses few of them;
// the rest are granted so that the shell's page API behaves the same in
// every window.
constexpr std::array kGranted = {
    // App information (8)
    "app:version", "app:name", "app:identifier", "app:bundle_type", "app:shell_version",
    "app:register_listener", "app:remove_listener", "app:supports_multiple_windows",
    // Events (4)
    "event:listen", "event:unlisten", "event:emit", "event:emit_to",
    // Images (5)
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // Menus (22)
    "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
    "menu:items", "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu",
    "menu:set_as_window_menu", "menu:text", "menu:set_text", "menu:is_enabled",
    "menu:set_enabled", "menu:is_checked", "menu:set_checked", "menu:set_accelerator",
    "menu:set_icon", "menu:set_as_windows_menu", "menu:set_as_help_menu",
    // Paths (8)
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
    "path:extname", "path:basename", "path:is_absolute",
    // Resources (1)
    "resources:close",
    // Tray (12)
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_menu",
    "tray:set_tooltip", "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path",
    "tray:set_icon_as_template", "tray:set_icon_with_as_template",
    "tray:set_show_menu_on_left_click",
    // Webviews (4)
    "webview:get_all_webviews", "webview:position", "webview:size", "webview:toggle_devtools",
    // Windows (29): the read-only queries, the drag region's maximise toggle
    // and starting a drag.
    "window:get_all_windows", "window:scale_factor", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:is_fullscreen",
    "window:is_minimized", "window:is_maximized", "window:is_focused", "window:is_decorated",
    "window:is_resizable", "window:is_maximizable", "window:is_minimizable",
    "window:is_closable", "window:is_visible", "window:is_enabled", "window:is_always_on_top",
    "window:title", "window:theme", "window:current_monitor", "window:primary_monitor",
    "window:monitor_from_point", "window:available_monitors", "window:cursor_position",
    "window:activity_name", "window:scene_identifier", "window:toggle_maximize_on_drag_region",
    "window:start_dragging",
    // URL opener (2)
    "opener:open_url", "opener:reveal_item_in_dir",
    // Process (2)
    "process:exit", "process:restart",
    // Updater (4)
    "updater:check", "updater:download", "updater:install", "updater:download_and_install",
};
// Adding or removing an operation must change this number too; it counts entries, so a repeated
// name would still be counted.
static_assert(kGranted.size() == 101);

std::string lower_scheme(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

}  // namespace

PagePermissions default_page_permissions() {
  PagePermissions table;
  for (const char* op : kGranted)
    table.granted.emplace(op, OperationGrant{PageOrigin::Local, {"bar", "guide", "main"}});
  table.url_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

// Example: "a*bc" against "abbc". The star first takes nothing, "b" matches, then "c" meets the
// second "b"; the star grows by one character and "bc" matches the rest.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last star: linear in practice,
  // no recursion depth to worry about for long addresses.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a "*" in a pattern can't be made to
    // stand for itself.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character and retry what follows it. Earlier stars needn't
      // be revisited, as the last one can absorb whatever they would have taken.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up; after skipping trailing stars, which may match nothing, any pattern left
  // over means no match.
  return p == pattern.size();
}

bool is_shell_operation(std::string_view call) { return call.find(':') != std::string_view::npos; }

std::string not_allowed_text(std::string_view call) {
  return "Command " + shown_value(call) + " not allowed by ACL";
}

std::string not_found_text(std::string_view call) {
  return "Command " + shown_value(call) + " not found";
}

// An unknown operation, a wrong origin and an unlisted window all yield the same text, so the
// rejection doesn't say which check failed.
std::optional<std::string> refuse_page_call(const PagePermissions& table, std::string_view call,
                                            std::string_view window_label, PageOrigin origin) {
  if (!is_shell_operation(call)) {
    // The window label plays no part for commands, and the name isn't checked for existence here;
    // an empty name counts as a command too.
    if (origin == PageOrigin::Local) return std::nullopt;
    return not_allowed_text(call);
  }
  auto it = table.granted.find(call);
  if (it == table.granted.end() || it->second.origin != origin) return not_allowed_text(call);
  // One matching pattern is enough; a grant with an empty window list admits no window.
  for (const auto& pattern : it->second.windows)
    if (wildcard_match(pattern, window_label)) return std::nullopt;
  return not_allowed_text(call);
}

Result<void> check_url_scope(const PagePermissions& table, std::string_view url,
                             std::optional<std::string_view> with_app) {
  // No allow entry names an application, so naming one is never admitted.
  if (!with_app) {
    std::string normalized = lower_scheme(url);
    for (const auto& pattern : table.url_allow)
      if (wildcard_match(pattern, normalized)) return {};
  }
  std::string text = "Not allowed to open url " + shown_value(url);
  if (with_app) text += " with " + shown_value(*with_app);
  return fail(std::move(text));
}

}  // namespace selvane::shell
