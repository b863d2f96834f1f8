// The page side's way in: the injected page API, the message handler that
// receives its calls, the permission gate in front of both kinds of call,
// the shell operations themselves, and navigation refusal.
#include <gdk/gdkx.h>

#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/shown_value.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/page_reply.h"
#include "shell/page_api_scripts.h"
#include "shell/page_call_cap.h"
#include "shell/page_origin.h"
#include "shell/page_permissions.h"
#include "shell/page_secret.h"

namespace selvane::shell::gtk {
namespace {

using nlohmann::json;

// A page call waiting for its answer. The WebKit objects are released on the
// main loop whichever thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  ~PendingReply() {
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* refs = static_cast<Refs*>(data);
          webkit_script_message_reply_unref(refs->reply);
          g_object_unref(refs->js);
          delete refs;
          return G_SOURCE_REMOVE;
        },
        new Refs{reply, js});
  }
};

void answer_now(PendingReply& pending, bool ok, std::string_view json_text) {
  JSCValue* value = page_reply_value(pending.js, ok, json_text);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

// Any thread: the answer goes to the main loop, and is dropped when the
// shell is gone by then (a command that outlived it).
void answer_later(std::weak_ptr<int> alive, std::shared_ptr<PendingReply> pending, bool ok,
                  ReplyText json_text) {
  struct Answer {
    std::weak_ptr<int> alive;
    std::shared_ptr<PendingReply> pending;
    bool ok;
    ReplyText json;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        if (!a->alive.expired()) answer_now(*a->pending, a->ok, a->json.view());
        return G_SOURCE_REMOVE;
      },
      new Answer{std::move(alive), std::move(pending), ok, std::move(json_text)},
      [](gpointer data) { delete static_cast<Answer*>(data); });
}

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> string_arg(const json& args, const char* key, std::string_view call) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string())
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", key, call));
  return it->get<std::string>();
}

// A string property of the page's message, byte for byte (NUL bytes
// included), or nothing when it is absent or not a string.
std::optional<std::string> string_property(JSCValue* message, const char* name) {
  JSCValue* v = jsc_value_object_get_property(message, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(v)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out.emplace(data ? data : "", data ? size : 0);
      g_bytes_unref(bytes);
    }
  }
  if (v) g_object_unref(v);
  return out;
}

// The arguments of the call `call`: an empty object when the message has
// none (or none with a JSON form). Their JSON text is measured before it is
// parsed: past the cap the call is refused.
Result<json> call_arguments(JSCValue* message, std::string_view call) {
  JSCValue* v = jsc_value_object_get_property(message, "args");
  char* text = v && !jsc_value_is_undefined(v) ? jsc_value_to_json(v, 0) : nullptr;
  if (v) g_object_unref(v);
  if (!text) return json::object();
  const std::size_t size = std::strlen(text);
  if (!page_call_fits(call.size(), size)) {
    g_free(text);
    return fail(oversized_call_text(call));
  }
  json args = json::parse(text, text + size, nullptr, false);
  g_free(text);
  if (args.is_discarded()) return fail("invalid page call");
  return args;
}

json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(const Monitor& m) {
  return {{"position", position_json(m.origin)},
          {"size", size_json(m.size)},
          {"scaleFactor", m.scale_factor}};
}

PhysicalPosition outer_position_of(GtkShell::Impl& impl, WindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(entry.window);
  int x = 0, y = 0;
  if (gdk) gdk_window_get_root_origin(gdk, &x, &y);
  int s = impl.scale(entry);
  return {x * s, y * s};
}

// The shell operations a page can reach once the gate let the call through.
// Operations granted but not offered here answer "not found".
Result<json> run_operation(GtkShell::Impl& impl, WindowEntry& entry, std::string_view call,
                           const json& args) {
  GtkShell& shell = *impl.self;
  GtkWindow* win = GTK_WINDOW(entry.window);
  int scale = impl.scale(entry);

  if (call == "app:version") return json(impl.context.package.version_text);
  if (call == "app:name") return json(impl.context.package.name);
  if (call == "app:identifier") return json(impl.context.config.identifier);
  if (call == "app:shell_version") return json(SELVANE_VERSION);

  if (call == "event:listen" || call == "event:unlisten") {
    auto event = string_arg(args, "event", call);
    if (!event) return fail(event.error());
    if (call == "event:unlisten") {
      entry.listened.erase(*event);
      return json(nullptr);
    }
    // A page that starts listening late still learns the current state,
    // ahead of this call's answer.
    if (entry.listened.insert(*event).second)
      if (auto current = impl.current_state.for_new_listener(*event)) impl.deliver(entry, *event, *current);
    return json(nullptr);
  }
  if (call == "event:emit" || call == "event:emit_to") {
    auto event = string_arg(args, "event", call);
    if (!event) return fail(event.error());
    std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    if (call == "event:emit") {
      shell.emit_all(*event, payload);
      return json(nullptr);
    }
    auto target = string_arg(args, "target", call);
    if (!target) return fail(target.error());
    shell.post([&impl, target = *target, event = *event, payload] {
      if (WindowEntry* e = impl.find(target); e && e->listened.count(event))
        impl.deliver(*e, event, payload);
    });
    return json(nullptr);
  }

  if (call == "window:get_all_windows") {
    json labels = json::array();
    for (auto& [label, e] : impl.windows)
      if (e->window) labels.push_back(label);
    return labels;
  }
  if (call == "window:scale_factor") return json(scale);
  if (call == "window:outer_position") return position_json(outer_position_of(impl, entry));
  if (call == "window:inner_position") {
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(entry.window)) gdk_window_get_origin(gdk, &x, &y);
    return position_json({x * scale, y * scale});
  }
  if (call == "window:inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    return size_json({w * scale, h * scale});
  }
  if (call == "window:outer_size") {
    auto size = shell.outer_size(entry.spec.label);
    if (!size) return fail(size.error());
    return size_json(*size);
  }
  if (call == "window:is_visible") return json(bool(gtk_widget_get_visible(entry.window)));
  if (call == "window:is_focused") return json(bool(gtk_window_is_active(win)));
  if (call == "window:is_resizable") return json(bool(gtk_window_get_resizable(win)));
  if (call == "window:is_decorated") return json(bool(gtk_window_get_decorated(win)));
  if (call == "window:is_always_on_top") return json(entry.spec.always_on_top);
  if (call == "window:title") return json(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
  if (call == "window:primary_monitor") {
    auto m = shell.primary_monitor();
    return m ? monitor_json(*m) : json(nullptr);
  }
  if (call == "window:start_dragging") {
    impl.begin_move(entry);
    return json(nullptr);
  }
  if (call == "window:toggle_maximize_on_drag_region") {
    // A window that cannot be resized cannot be maximised either.
    if (gtk_window_get_resizable(win)) {
      if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
      else gtk_window_maximize(win);
    }
    return json(nullptr);
  }

  if (call == "opener:open_url") {
    auto url = string_arg(args, "url", call);
    if (!url) return fail(url.error());
    std::optional<std::string> with_app;
    if (args.is_object() && args.contains("with") && args["with"].is_string())
      with_app = args["with"].get<std::string>();
    if (auto scope = check_url_scope(impl.context.permissions, *url, with_app); !scope)
      return fail(scope.error());
    if (auto opened = impl.options.launch_url(*url); !opened) return fail(opened.error());
    return json(nullptr);
  }

  if (call == "process:exit") {
    int code = 0;
    if (args.is_object() && args.contains("code") && args["code"].is_number_integer())
      code = args["code"].get<int>();
    shell.exit(code);
    return json(nullptr);
  }

  return fail(not_found_text(call));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl& impl = *entry->impl;

  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

  // The name and the secret are read first, each alone: the arguments are
  // looked at only for a call from the page API that the gate lets through,
  // and only once their size is known to be within the cap.
  std::optional<std::string> named = jsc_value_is_object(value) ? string_property(value, "call") : std::nullopt;
  if (!named) {
    answer_now(*pending, false, json_string("invalid page call"));
    return TRUE;
  }
  const std::string call = std::move(*named);

  // Only the page API of the top frame holds this load's secret: a message
  // without it comes from somewhere else (a frame inside the page).
  const std::optional<std::string> secret = string_property(value, "secret");
  if (!secret || !page_secret_matches(entry->secret, *secret)) {
    answer_now(*pending, false, json_string(not_allowed_text(call)));
    return TRUE;
  }

  // The page's own address decides its origin: only pages served from the
  // embedded assets count as the program's own.
  const char* uri = entry->view ? webkit_web_view_get_uri(entry->view) : nullptr;
  PageOrigin origin = uri && is_own_page_uri(uri) ? PageOrigin::Local : PageOrigin::Remote;
  if (auto refusal = refuse_page_call(impl.context.permissions, call, entry->spec.label, origin)) {
    answer_now(*pending, false, json_string(*refusal));
    return TRUE;
  }

  auto read = call_arguments(value, call);
  if (!read) {
    answer_now(*pending, false, json_string(read.error()));
    return TRUE;
  }
  json args = std::move(*read);

  if (!is_shell_operation(call)) {
    if (!impl.command_handler) {
      answer_now(*pending, false, json_string(not_found_text(call)));
      return TRUE;
    }
    InvokeRequest request;
    request.command = call;
    request.payload = std::move(args);
    request.window = entry->spec.label;
    request.responder = Responder(
        [alive = std::weak_ptr<int>(impl.alive), pending](bool ok, ReplyText json_text) {
          answer_later(alive, pending, ok, std::move(json_text));
        });
    try {
      impl.command_handler(std::move(request));
    } catch (const std::exception& e) {
      logf("page command {} failed: {}", shown_value(call), e.what());
    }
    return TRUE;
  }

  if (call == "process:restart") {
    // Answered only when the restart fails: a restart that works ends this
    // process, and the page with it.
    impl.self->restart([pending](const std::string& reason) { answer_now(*pending, false, json_string(reason)); });
    return TRUE;
  }

  if (is_updater_call(call)) {
    // Slow: answered later from the main loop.
    GtkShell* shell = impl.self;
    impl.run_updater_call(*entry, call, args, [shell, pending](bool ok, std::string json_text) {
      shell->post([pending, ok, json_text = std::move(json_text)] { answer_now(*pending, ok, json_text); });
    });
    return TRUE;
  }

  Result<json> result = fail("");
  try {
    result = run_operation(impl, *entry, call, args);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  if (result) answer_now(*pending, true, result->dump(-1, ' ', false, json::error_handler_t::replace));
  else answer_now(*pending, false, json_string(result.error()));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view address = uri ? uri : "";
    bool blank = address == "about:blank" || address == "about:srcdoc";
    if (!blank && !entry->impl->options.navigation_allowed(address)) {
      logf("navigation refused in window {}: {}", entry->spec.label, shown_value(address));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded into the program's windows.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Each load of the page gets a secret of its own, in the scripts that the
  // new document receives when it starts.
  if (event == WEBKIT_LOAD_STARTED) entry->impl->install_page_scripts(*entry);
  // A new document starts with no listeners of its own.
  if (event == WEBKIT_LOAD_COMMITTED) entry->listened.clear();
}

}  // namespace

void GtkShell::Impl::install_page_scripts(WindowEntry& entry) {
  webkit_user_content_manager_remove_all_scripts(entry.content);
  entry.secret = new_page_secret();
  const auto& scripts = context.global_api_scripts;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::string source =
        i == 0 ? page_api_script_for_window(scripts[i], entry.spec.label, entry.secret) : scripts[i];
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(entry.content, script);
    webkit_user_script_unref(script);
  }
  if (!options.probe_script.empty()) {
    WebKitUserScript* probe = webkit_user_script_new(
        options.probe_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(entry.content, probe);
    webkit_user_script_unref(probe);
  }
}

void GtkShell::Impl::attach_bridge(WindowEntry& entry) {
  install_page_scripts(entry);
  std::string handler(kMessageHandlerName);
  g_signal_connect(entry.content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(entry.content,
                                                                         handler.c_str(), nullptr);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "create", G_CALLBACK(on_create), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
}

void GtkShell::Impl::deliver(WindowEntry& entry, std::string_view event, std::string_view payload_json) {
  if (!entry.view) return;
  std::string script = event_delivery_script(event, payload_json);
  webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace selvane::shell::gtk
