#pragma once
// The pages (web/) and the 32 x 32 icon, compiled into the program by the
// asset_pack build step. Read-only; any thread.
#include "shell/app_context.h"

namespace selvane::app {

extern const shell::EmbeddedAssets kEmbeddedAssets;
extern const shell::IconRgba kDefaultIcon;

}  // namespace selvane::app
