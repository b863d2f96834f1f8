#include "shell/window_definition.h"

namespace selvane::shell {

std::vector<WindowDefinition> window_definitions() {
  WindowDefinition main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Selvane";
  main.width = 560;
  main.height = 640;

  // The bar floats over the application being dictated into and must never
  // take its focus, or the paste would land in the bar.
  WindowDefinition bar;
  bar.label = "bar";
  bar.page = "bar.html";
  bar.width = 580;
  bar.height = 108;
  bar.visible = false;
  bar.resizable = false;
  bar.focus = false;
  bar.focusable = false;
  bar.transparent = true;
  bar.decorations = false;
  bar.shadow = false;
  bar.always_on_top = true;
  bar.visible_on_all_workspaces = true;
  bar.skip_taskbar = true;

  WindowDefinition guide;
  guide.label = "guide";
  guide.page = "guide.html";
  guide.title = "Selvane Guide";
  guide.width = 820;
  guide.height = 900;
  guide.min_width = 420;
  guide.visible = false;

  return {main, bar, guide};
}

}  // namespace selvane::shell
