import { shell, log } from "./shell.js";

const status = document.getElementById("status");
shell.listen("selvane://state", ({ payload }) => {
  status.textContent = `${payload.state}: ${payload.detail}`;
  log("main", "state", JSON.stringify(payload));
});
shell.app.getVersion().then((v) => {
  document.getElementById("version").textContent = v;
  const seen = localStorage.getItem("sv.lastSeenVersion");
  localStorage.setItem("sv.lastSeenVersion", v);
  log("main", `ready version=${v} lastSeen=${seen}`);
});
shell.invoke("get_settings").then(
  (s) => log("main", "get_settings ok", JSON.stringify(s)),
  (e) => log("main", "get_settings failed", e),
);
