import { shell, log } from "./shell.js";

const mode = document.getElementById("mode");
const partial = document.getElementById("partial");
shell.listen("selvane://mode", ({ payload }) => { mode.textContent = payload; });
shell.listen("selvane://partial", ({ payload }) => { partial.textContent = payload; });
shell.window.onMoved(({ x, y }) => {
  shell.invoke("save_bar_pos", { x, y }).then(
    () => log("bar", `moved ${x},${y} saved`),
    (e) => log("bar", `moved ${x},${y} not saved:`, e),
  );
});
log("bar", "ready");
