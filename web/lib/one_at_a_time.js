// A poll that never runs twice at once: called while its previous run is
// still unanswered, it starts nothing and hands back that run. A core slowed
// down (a huge settings file, a busy machine) then gets one call at a time
// from each timer, instead of a pile that keeps its main thread busy.
export function oneAtATime(run) {
  let running = null;
  return (...args) => {
    if (running) return running;
    let started;
    try {
      started = Promise.resolve(run(...args));
    } catch (error) {
      started = Promise.reject(error);
    }
    running = started.finally(() => {
      running = null;
    });
    return running;
  };
}
