import { log } from "./shell.js";

log("guide", "ready");
