#pragma once
// The settings window and the guide as the tray and the pages open them.
// Main thread only.
#include "core/app.h"
#include "core/result.h"

namespace selvane {

// Shows, unminimizes and focuses "main", ignoring each failure; nothing
// when the window is missing.
void show_main_window(const App& app);

// The open_guide page command: "guide window missing" once the guide was
// closed (closing destroys it); otherwise shows it (its failure is the
// reply), then unminimizes and focuses it, ignoring those failures.
Result<void> open_guide(const App& app);

}  // namespace selvane
