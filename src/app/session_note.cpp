/*
 * Decides from the two values alone: either one pointing to Wayland is enough, and two empty
 * strings give no note.
 */
#include "app/session_note.h"

namespace selvane::app {

std::optional<std::string> wayland_session_note(std::string_view wayland_display,
                                                std::string_view session_type) {
  if (wayland_display.empty() && session_type != "wayland") return std::nullopt;
  return "Wayland session: global hotkeys and paste reach only X11 applications here "
         "(Selvane runs on XWayland); for all applications, log in to an X11 session";
}

}  // namespace selvane::app
