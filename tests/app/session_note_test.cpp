#include "app/session_note.h"

#include <gtest/gtest.h>

namespace selvane::app {
namespace {

TEST(SessionNote, SaidOnlyInAWaylandSession) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    bool said;
  };
  const Case cases[] = {
      {"", "", false},
      {"", "x11", false},
      {"", "tty", false},
      {"wayland-0", "", true},
      {"wayland-0", "x11", true},  // a Wayland display is there whatever the type says
      {"", "wayland", true},
      {"", "Wayland", false},  // the variable's values are lower case
  };
  for (const auto& c : cases) {
    auto note = wayland_session_note(c.wayland_display, c.session_type);
    if (!c.said) {
      EXPECT_FALSE(note) << c.wayland_display << "/" << c.session_type;
      continue;
    }
    ASSERT_TRUE(note) << c.wayland_display << "/" << c.session_type;
    EXPECT_NE(note->find("global hotkeys and paste reach only X11 applications"), std::string::npos);
  }
}

}  // namespace
}  // namespace selvane::app
