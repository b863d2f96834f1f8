/*
 * Keeps a local view of the server's sources current across lost and renewed connections.
 * connect() makes a fresh context; once that is ready, on_context_state subscribes to changes and
 * starts a refresh, whose replies gather in a Refresh and replace the view when the list ends. A
 * failed context empties the view and arms a timer that leads back to connect(). The connection
 * code runs with the main loop lock held, while view_lock is taken just briefly around the view's
 * fields.
 */
#include "audio/pulse/pulse_core.h"

#include <algorithm>

namespace selvane::pulse {

// One pass of re-reading the server's default source and source list.
struct Refresh {
  Core* core;
  // Gathered apart from the view, so readers keep seeing the previous complete list until this one
  // has ended.
  std::vector<Source> sources;
  std::string default_source;
};

namespace {

constexpr pa_usec_t kRetryDelay = 2 * PA_USEC_PER_SEC;

// The event is freed and core->retry cleared before connecting, because schedule_retry does
// nothing while retry is set: a connect() that fails at once could not arm the next timer
// otherwise.
void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
  auto* core = static_cast<Core*>(userdata);
  api->time_free(event);
  core->retry = nullptr;
  core->connect();
}

// At most one timer is pending, even if both connect() and the state callback report the same
// failure.
void schedule_retry(Core& core) {
  if (core.retry) return;
  struct timeval when {};
  pa_timeval_add(pa_gettimeofday(&when), kRetryDelay);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(core.loop);
  core.retry = api->time_new(api, &when, on_retry, &core);
}

// Frees the pass, so the caller must not touch its pointer afterwards.
void forget(Core& core, Refresh* done) {
  std::erase_if(core.refreshes, [done](const auto& r) { return r.get() == done; });
}

// Without an answer the default stays empty, and the list is still published with no default.
void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* refresh = static_cast<Refresh*>(userdata);
  if (info && info->default_source_name) refresh->default_source = info->default_source_name;
}

// Called once per source with eol 0, then once with a positive eol at the end of the list, or a
// negative one on failure. A failed pass is discarded and leaves the existing view as it was.
void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* refresh = static_cast<Refresh*>(userdata);
  Core& core = *refresh->core;
  if (eol < 0) {
    forget(core, refresh);
    return;
  }
  if (eol > 0) {
    {
      // The list and the default change under one lock, so no reader pairs a new list with an old
      // default.
      std::lock_guard guard(core.view_lock);
      core.sources = std::move(refresh->sources);
      core.default_source = std::move(refresh->default_source);
      core.have_view = true;
    }
    forget(core, refresh);
    // Wakes a thread that waits for the first view.
    pa_threaded_mainloop_signal(core.loop, 0);
    return;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // records what is played, not a microphone
  refresh->sources.push_back(Source{info->name ? info->name : "",
                                    info->description ? info->description : (info->name ? info->name : ""),
                                    info->sample_spec, info->channel_map});
}

// The kind of event and the index are ignored: a change to one source re-reads the whole list.
// Passes may overlap, as each gathers into its own Refresh.
void on_subscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
  static_cast<Core*>(userdata)->refresh();
}

void on_context_state(pa_context* context, void* userdata) {
  auto* core = static_cast<Core*>(userdata);
  if (context != core->context) return;
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      // Subscribing comes before the first refresh, so a source that appears between the two
      // causes another pass instead of being missed.
      pa_context_set_subscribe_callback(context, on_subscription, core);
      auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
      if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
      core->refresh();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      {
        // Clearing have_view makes enumeration fail with this error rather than offer sources of a
        // lost server.
        std::lock_guard guard(core->view_lock);
        core->error = core->context_error();
        core->have_view = false;
        core->sources.clear();
        core->default_source.clear();
      }
      core->refreshes.clear();  // their operations were cancelled with the context
      schedule_retry(*core);    // the old context is released when the retry runs
      break;
    }
    default:
      break;
  }
  pa_threaded_mainloop_signal(core->loop, 0);
}

}  // namespace

Core::Core() { loop = pa_threaded_mainloop_new(); }

// The timer and the context callbacks point at this object, so they go first, under the lock. The
// lock must be released before the stop, which joins the loop thread and would deadlock if that
// thread were waiting for it.
Core::~Core() {
  if (!loop) return;
  pa_threaded_mainloop_lock(loop);
  if (retry) {
    pa_threaded_mainloop_get_api(loop)->time_free(retry);
    retry = nullptr;
  }
  drop_context();
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

void Core::drop_context() {
  if (context) {
    // Callbacks are detached first because disconnecting changes the state to terminated, which
    // would otherwise run on_context_state and schedule a retry.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  // Freed only after the disconnect has cancelled the operations that hold raw pointers to these
  // passes.
  refreshes.clear();
}

void Core::connect() {
  drop_context();
  context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Selvane");
  if (!context) {
    std::lock_guard guard(view_lock);
    error = "cannot create a sound server context";
    return;
  }
  pa_context_set_state_callback(context, on_context_state, this);
  // Success here means only that the attempt has begun; its outcome arrives in on_context_state.
  // The flag keeps libpulse from starting a server of its own.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    {
      std::lock_guard guard(view_lock);
      error = context_error();
    }
    schedule_retry(*this);
  }
}

bool Core::reconnect() {
  if (context) {
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        std::lock_guard guard(view_lock);
        return !have_view;  // the list is on its way
      }
      case PA_CONTEXT_CONNECTING:
      case PA_CONTEXT_AUTHORIZING:
      case PA_CONTEXT_SETTING_NAME:
        return true;
      default:
        break;
    }
  }
  // A timer left armed would fire during the new attempt and tear it down, since on_retry calls
  // connect() again.
  if (retry) {
    pa_threaded_mainloop_get_api(loop)->time_free(retry);
    retry = nullptr;
  }
  connect();
  return true;
}

void Core::refresh() {
  if (!context_ready()) return;
  auto pass = std::make_unique<Refresh>();
  pass->core = this;
  // libpulse gets this raw pointer as userdata. It stays valid when the vector grows, because only
  // the unique_ptr moves, not the pass.
  Refresh* raw = pass.get();
  refreshes.push_back(std::move(pass));
  // Replies come in request order, so the default is known when the list ends.
  if (pa_operation* op = pa_context_get_server_info(context, on_server_info, raw)) pa_operation_unref(op);
  // Without the list request the context is failing; the pass is dropped
  // with the others when it does.
  if (pa_operation* op = pa_context_get_source_info_list(context, on_source_info, raw)) pa_operation_unref(op);
}

bool Core::context_ready() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

std::string Core::context_error() const {
  return context ? pa_strerror(pa_context_errno(context)) : "not connected to the sound server";
}

// Returns a copy, which the caller can use after the lock is released even if a refresh replaces
// the list.
std::optional<Source> Core::find(const std::string& name) {
  std::lock_guard guard(view_lock);
  auto it = std::ranges::find(sources, name, &Source::name);
  if (it == sources.end()) return std::nullopt;
  return *it;
}

}  // namespace selvane::pulse
