// Injected into the settings page: times every call the page makes from the
// call to the value it gets, counts how many calls of one command were ever
// unanswered at once, and calls a setter the way the page's controls do.
(function () {
  const api = window.selvane;
  if (!api || api.window.label !== "main") return;
  const say = (text) => console.log("BENCH " + text);
  const invoke = api.invoke;
  const polled = ["list_audio_devices", "get_settings", "permission_status"];
  const open = {}, most = {}, times = {};
  let counting = false;
  api.invoke = function (call, args) {
    const start = performance.now();
    open[call] = (open[call] || 0) + 1;
    if (counting) most[call] = Math.max(most[call] || 0, open[call]);
    const done = () => {
      open[call] -= 1;
      if (counting) (times[call] = times[call] || []).push(performance.now() - start);
    };
    const reply = invoke.call(api, call, args);
    reply.then(done, done);
    return reply;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const seconds = (ms) => (ms / 1000).toFixed(2);
  const pct = (list, p) => {
    if (!list || !list.length) return "-";
    const s = [...list].sort((a, b) => a - b);
    return seconds(s[Math.min(s.length - 1, Math.floor(p * s.length))]);
  };
  (async () => {
    // Counting starts once one whole settings read is through, so the
    // page's start-up calls are not taken for the timers' ones.
    const t0 = performance.now();
    const first = await invoke.call(api, "get_settings").then((v) => v, () => null);
    say("first settings read " + seconds(performance.now() - t0) + " s, " +
        (first ? first.snippets.length : "no") + " snippets");
    counting = true;
    await sleep(20000);
    let on = false;
    for (let i = 0; i < __SETTERS__; i++) {
      const start = performance.now();
      const r = await Promise.race([
        api.invoke("set_cleanup", { enabled: (on = !on) }).then(() => "saved", (e) => "refused: " + e),
        sleep(120000).then(() => "no answer in 120 s"),
      ]);
      say("setter set_cleanup " + seconds(performance.now() - start) + " s " + r);
      await sleep(10000);
    }
    // The settings read of a microphone refresh that found a new list: once
    // after a change (the core builds its reply again), once more unchanged.
    for (const when of ["after a change", "unchanged"]) {
      if (when !== "unchanged") await api.invoke("set_cleanup", { enabled: (on = !on) }).catch(() => {});
      const start = performance.now();
      // Past the counting wrapper: the page's own polls are counted alone.
      const r = await invoke.call(api, "get_settings").then(() => "read", (e) => "refused: " + e);
      say("get_settings " + when + " " + seconds(performance.now() - start) + " s " + r);
      await sleep(5000);
    }
    for (const call of polled) {
      const t = times[call] || [];
      say("poll " + call + ": " + t.length + " answered, at most " + (most[call] || 0) +
          " unanswered at once, median " + pct(t, 0.5) + " s, p90 " + pct(t, 0.9) + " s, max " + pct(t, 1) + " s");
    }
    say("done");
  })();
})();
