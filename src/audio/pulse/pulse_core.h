#pragma once
// Internals shared by the PulseAudio host's files: the main loop, the context
// and the cached view of the server's sources.
//
// Fields marked "loop" are touched only with the main loop lock held (or on
// the main loop thread, where callbacks run with it held). Fields marked
// "view" are guarded by view_lock, which is never held while taking the main
// loop lock.
#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace selvane::pulse {

struct Source {
  std::string name;         // the server's key for the source
  std::string description;  // what the user sees
  pa_sample_spec spec{};
  pa_channel_map map{};
};

struct Refresh;

struct Core {
  Core();
  ~Core();  // stops the main loop; never on the main loop thread
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  pa_threaded_mainloop* loop = nullptr;
  bool running = false;  // the loop thread was started; set once before any other use

  // loop
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  std::vector<std::unique_ptr<Refresh>> refreshes;

  // view
  std::mutex view_lock;
  std::vector<Source> sources;  // non-monitor sources in server order
  std::string default_source;
  bool have_view = false;
  std::string error = "not connected to the sound server";

  // With the loop lock held.
  void connect();
  void drop_context();  // forgets the context and its pending refreshes
  void refresh();
  // Starts a connection now, dropping a pending retry, unless the context is
  // connected or connecting. False when nothing needs waiting for: connected
  // with a view of the sources.
  bool reconnect();
  bool context_ready() const;
  std::string context_error() const;

  // Looks up a source in the view.
  std::optional<Source> find(const std::string& name);
};

// RAII holder of the main loop lock.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace selvane::pulse
