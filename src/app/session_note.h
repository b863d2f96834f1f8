#pragma once
// What the program says at start about the kind of desktop session it runs
// in. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace selvane::app {

// The line (without the log prefix) for a Wayland session, told by
// WAYLAND_DISPLAY being set or XDG_SESSION_TYPE being "wayland"; none
// otherwise. The program runs there on XWayland, where its key grabs and
// key injection reach X11 windows only.
std::optional<std::string> wayland_session_note(std::string_view wayland_display,
                                                std::string_view session_type);

}  // namespace selvane::app
