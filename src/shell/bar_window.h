#pragma once
// Showing and hiding the recording bar (window "bar").
//
// show_bar: main thread only (hotkey presses); takes the settings lock only
// while it copies the saved position. hide_bar: any thread; on the main
// thread it hides at once, from any other it posts the hide to the main loop
// and returns without waiting.
#include <optional>

#include "core/app.h"
#include "shell/shell.h"

namespace selvane {

void show_bar(const App& app);
void hide_bar(const App& app);

namespace shell {

// Margins of the default place, from the primary monitor's full size.
inline constexpr int kBarRightMargin = 28;
inline constexpr int kBarBottomMargin = 70;

// The bar's default top-left corner in physical pixels: near the bottom-right
// corner of the monitor, never left of or above its origin.
PhysicalPosition bar_default_position(const Monitor& monitor, PhysicalSize outer);

}  // namespace shell
}  // namespace selvane
