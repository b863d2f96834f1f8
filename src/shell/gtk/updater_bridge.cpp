// The updater's page operations: check, download (progress over a channel
// of the calling page), install, and closing an update handle. The network
// and disk work runs on threads of its own; answers and progress are posted
// back to the main loop. The handle table is touched on the main thread only.
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_permissions.h"
#include "shell/restart_target.h"
#include "shell/updater_messages.h"
#include "update/updater.h"

namespace selvane::shell::gtk {
namespace {

using nlohmann::json;
using Answer = std::function<void(bool ok, std::string json_text)>;

// Shared by the table and the callbacks of running work, so closing the handle mid-transfer erases
// the table entry but leaves the object alive until those callbacks finish. Its plain fields
// belong to the main thread; only the atomic `cancel` is also handed to a worker.
struct UpdateHandle {
  update::UpdateOffer offer;
  std::optional<std::filesystem::path> package;  // verified, waiting for the install
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool downloading = false;
  bool installing = false;
};

// Main thread only.
struct UpdaterBridge {
  std::unique_ptr<update::Updater> updater;
  std::map<std::int64_t, std::shared_ptr<UpdateHandle>> handles;
  std::int64_t next_rid = 1;
};

// The updater is built on the first call, from that caller's configuration, and is not replaced
// afterwards. Workers rely on this when they keep a raw pointer to it.
UpdaterBridge& bridge_of(GtkShell::Impl& impl) {
  static UpdaterBridge bridge;
  if (!bridge.updater)
    bridge.updater = std::make_unique<update::Updater>(impl.context.config.updater,
                                                       impl.context.package.version_text,
                                                       update::program_updater_options());
  return bridge;
}

// Yields a quoted JSON string, so the text no becomes "no" with its quotes. The replace handler
// matters because error texts may hold invalid UTF-8, on which dump would otherwise throw.
std::string error_json(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts JSON integers only: 3 is returned, while 3.0, "3", a missing key or arguments that are
// not an object all give nullopt.
std::optional<std::int64_t> integer_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Runs `work` on a thread of its own; its answer comes back on the main loop.
// The shell outlives every such thread (the program ends without tearing it
// down).
template <typename Work, typename Done>
void off_main(GtkShell::Impl& impl, Work work, Done done) {
  GtkShell* shell = impl.self;
  try {
    std::thread([shell, work = std::move(work), done = std::move(done)]() mutable {
      // An exception leaving a thread's function would end the program, so one thrown by `work` is
      // turned into a failed result of the same type and takes the normal way back.
      auto result = [&]() -> decltype(work()) {
        try {
          return work();
        } catch (const std::exception& e) {
          return fail(e.what());
        }
      }();
      shell->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    }).detach();
  } catch (const std::system_error& e) {
    done(decltype(work())(fail(std::string("cannot start the update thread: ") + e.what())));
  }
}

// One progress message to the page's channel; dropped when the window is gone.
void send_to_channel(GtkShell::Impl& impl, const std::string& label, std::int64_t channel, std::string payload) {
  // Looked up by label for each message, since the window may have closed between the post and
  // this call.
  WindowEntry* entry = impl.find(label);
  if (!entry || !entry->view) return;
  std::string script = updater_event_script(channel, payload);
  webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Starts one transfer per handle at a time; a second request is refused at once. The worker gets
// copies of what it needs, and the completion on the main loop updates the handle before calling
// `done`.
void download(GtkShell::Impl& impl, WindowEntry& entry, std::int64_t rid, std::shared_ptr<UpdateHandle> handle,
              std::optional<std::int64_t> channel, std::function<void(Result<void>)> done) {
  if (handle->downloading) return done(fail("the update is downloading already"));
  handle->downloading = true;
  handle->cancel->store(false);
  UpdaterBridge& bridge = bridge_of(impl);
  const update::Updater* updater = bridge.updater.get();
  GtkShell* shell = impl.self;
  GtkShell::Impl* impl_ptr = &impl;
  // Copied because `entry` may be gone by the time progress arrives; the worker's lambda must not
  // capture the reference.
  std::string label = entry.spec.label;
  update::UpdateOffer offer = handle->offer;
  auto cancel = handle->cancel;
  off_main(
      impl,
      [=]() -> Result<std::filesystem::path> {
        update::DownloadListener listener;
        if (channel)
          listener = [=](const update::DownloadEvent& e) {
            // The inner lambda copies the event, as the reference need not outlive this callback.
            // The JSON is built later, on the main loop.
            shell->post([=] { send_to_channel(*impl_ptr, label, *channel, download_event_json(e)); });
          };
        return updater->download(offer, listener, cancel.get());
      },
      [impl_ptr, rid, handle, done](Result<std::filesystem::path> result) {
        // Cleared on success and failure alike, so a failed download can be tried again on the
        // same handle.
        handle->downloading = false;
        UpdaterBridge& b = bridge_of(*impl_ptr);
        // Ids are not reused, so finding `rid` in the table means this very handle is still open.
        bool open = b.handles.count(rid) != 0;
        if (result && !open) {
          // Closed while it came in: the package goes with the handle.
          std::error_code ec;
          std::filesystem::remove(*result, ec);
        }
        if (!result) return done(fail(result.error()));
        if (open) handle->package = *result;
        done({});
      });
}

// Needs a package stored by an earlier download. `installing` refuses a second run and also tells
// the close call to leave the package file alone while the worker reads it.
void install(GtkShell::Impl& impl, std::shared_ptr<UpdateHandle> handle, std::function<void(Result<void>)> done) {
  if (!handle->package) return done(fail("the update has not been downloaded"));
  if (handle->installing) return done(fail("the update is being installed already"));
  handle->installing = true;
  const update::Updater* updater = bridge_of(impl).updater.get();
  update::UpdateOffer offer = handle->offer;
  std::filesystem::path package = *handle->package;
  off_main(
      impl, [=]() { return updater->install(offer, package); },
      [handle, done](Result<std::filesystem::path> program) {
        handle->installing = false;
        if (!program) return done(fail(program.error()));
        logf("update {} installed; restart runs {}", handle->offer.version, program->string());
        // Reached only after a successful install; a failed one returns above and leaves the
        // restart target as it was.
        set_restart_program(*program);
        done({});
      });
}

}  // namespace

bool is_updater_call(std::string_view call) {
  return call.starts_with("updater:") || call == kResourcesCloseCall;
}

// The check call creates handles, so it is dealt with before any id is looked up. Every other call
// must name an open handle, and even an unknown updater call is told about a bad handle first.
void GtkShell::Impl::run_updater_call(WindowEntry& entry, std::string_view call, const json& args, Answer answer) {
  UpdaterBridge& bridge = bridge_of(*this);
  auto answer_result = [answer](Result<void> r) {
    if (r) answer(true, "null");
    else answer(false, error_json(r.error()));
  };

  if (call == kUpdaterCheckCall) {
    // Milliseconds, 30 seconds by default. A positive number replaces it with its fraction cut
    // off, so 1500.9 gives 1500; zero, negative or non-numeric values keep the default.
    std::chrono::milliseconds timeout{30000};
    if (args.is_object() && args.contains("timeout") && args["timeout"].is_number() &&
        args["timeout"].get<double>() > 0)
      timeout = std::chrono::milliseconds(static_cast<std::int64_t>(args["timeout"].get<double>()));
    const update::Updater* updater = bridge.updater.get();
    GtkShell::Impl* impl = this;
    off_main(
        *this, [=]() { return updater->check(timeout); },
        [impl, answer](Result<std::optional<update::UpdateOffer>> offer) {
          if (!offer) return answer(false, error_json(offer.error()));
          // Success without an offer is answered with null and creates no handle.
          if (!offer->has_value()) return answer(true, "null");
          UpdaterBridge& b = bridge_of(*impl);
          auto handle = std::make_shared<UpdateHandle>();
          handle->offer = std::move(**offer);
          // The first offer gets id 1, the next 2, and so on. Each successful check with an offer
          // adds its own handle, which stays in the table until the page closes it.
          std::int64_t rid = b.next_rid++;
          b.handles[rid] = handle;
          answer(true, update_handle_json(rid, handle->offer, b.updater->running_version()));
        });
    return;
  }

  auto rid = integer_arg(args, kRidArg);
  // A missing or malformed id ends up at end() just like an unknown one. Past the end() checks
  // below, `rid` therefore holds a value and may be dereferenced.
  auto it = rid ? bridge.handles.find(*rid) : bridge.handles.end();
  if (call == kResourcesCloseCall) {
    if (it == bridge.handles.end()) return answer(false, error_json("unknown resource id"));
    // This copy keeps the handle alive past the erase, which drops the table's own reference.
    auto handle = it->second;
    bridge.handles.erase(it);
    // A running transfer stops; a downloaded package is released with the handle.
    handle->cancel->store(true);
    // A transfer still running has not stored its file here yet; its completion finds the id gone
    // and removes the file itself.
    if (handle->package && !handle->installing) {
      std::error_code ec;
      std::filesystem::remove(*handle->package, ec);
    }
    return answer(true, "null");
  }
  if (it == bridge.handles.end()) return answer(false, error_json("unknown update handle"));
  auto handle = it->second;

  const std::optional<std::int64_t> channel = integer_arg(args, kChannelArg);
  if (call == kUpdaterDownloadCall) return download(*this, entry, *rid, handle, channel, answer_result);
  if (call == kUpdaterInstallCall) return install(*this, handle, answer_result);
  if (call == kUpdaterDownloadAndInstallCall) {
    GtkShell::Impl* impl = this;
    // Runs on the main loop once the download has stored its package, so `install` finds it there.
    // If the first download finished after the handle was closed, no package was stored and
    // `install` answers with its error.
    return download(*this, entry, *rid, handle, channel, [impl, handle, answer_result](Result<void> r) {
      if (!r) return answer_result(r);
      install(*impl, handle, answer_result);
    });
  }
  answer(false, error_json(not_found_text(call)));
}

}  // namespace selvane::shell::gtk
