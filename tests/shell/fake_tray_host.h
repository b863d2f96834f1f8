#pragma once
// A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the
// session bus over a private connection served by its own thread, records
// the items that register, and talks to an item and its menu the way a
// panel would. Calls block the calling thread (never the item's), so a test
// whose item lives on its own main thread must call from another thread.
//
// It can also stand for a watcher without a host (IsStatusNotifierHostRegistered
// false until set_host(true)), a host that leaves (set_host(false) emits
// StatusNotifierHostUnregistered), several hosts of which one leaves
// (add_host / remove_host), a watcher slow to answer a registration
// (hold_registrations: answered by release_registrations()), and one too
// busy to take the first registrations in time (unanswered_registrations:
// taken only at answer_late(), the caller having long given up on them).
// Taking an item lists it in RegisteredStatusNotifierItems and sends
// StatusNotifierItemRegistered, as the watchers of desktops do; either can
// be left out.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace selvane::testing {

class FakeTrayHost {
 public:
  struct Options {
    bool host = true;                 // IsStatusNotifierHostRegistered at first
    bool hold_registrations = false;  // RegisterStatusNotifierItem waits for release_registrations()
    int unanswered_registrations = 0;  // the first this many wait for answer_late()
    bool lists_items = true;           // has the RegisteredStatusNotifierItems property
    bool signals_items = true;         // sends StatusNotifierItemRegistered
  };

  FakeTrayHost() : FakeTrayHost(Options{}) {}
  explicit FakeTrayHost(Options options)
      : hosts_(options.host ? 1 : 0),
        hold_(options.hold_registrations),
        unanswered_(options.unanswered_registrations),
        lists_items_(options.lists_items),
        signals_items_(options.signals_items) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) { g_clear_error(&error); return; }
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (!bus_) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      static const char* xml =
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
          "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
          "<property name='ProtocolVersion' type='i' access='read'/>"
          "<signal name='StatusNotifierHostRegistered'/>"
          "<signal name='StatusNotifierHostUnregistered'/>"
          "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
          "</interface></node>";
      node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
            auto* host = static_cast<FakeTrayHost*>(self);
            if (std::string_view(interface) == "org.freedesktop.DBus.Properties") {
              // Answered here rather than by a getter, so that the count
              // goes up only once the answer is on its way.
              const gchar* prop = "";
              if (std::string_view(method) == "Get") g_variant_get(params, "(&s&s)", nullptr, &prop);
              GVariant* value = nullptr;
              if (std::string_view(prop) == "ProtocolVersion") value = g_variant_new_int32(0);
              std::lock_guard lock(host->mutex_);
              if (std::string_view(prop) == "IsStatusNotifierHostRegistered") value = g_variant_new_boolean(host->hosts_ > 0);
              if (std::string_view(prop) == "RegisteredStatusNotifierItems" && host->lists_items_) {
                std::vector<const gchar*> names;
                for (const auto& name : host->listed_) names.push_back(name.c_str());
                value = g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
              }
              if (!value) {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "not here");
                return;
              }
              g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
              if (std::string_view(prop) == "IsStatusNotifierHostRegistered") ++host->host_reads_;
              return;
            }
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            bool held = false;
            {
              std::lock_guard lock(host->mutex_);
              host->items_.push_back({sender, service});
              if (host->unanswered_ > 0) {
                --host->unanswered_;
                host->late_.push_back({inv, service});
                held = true;
              } else if (host->hold_) {
                host->held_.push_back({inv, service});
                held = true;
              }
            }
            host->cv_.notify_all();
            if (!held) host->take({inv, service}, true);
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      owner_ = g_bus_own_name_on_connection(
          bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* host = static_cast<FakeTrayHost*>(self);
            { std::lock_guard lock(host->mutex_); host->owned_ = true; }
            host->cv_.notify_all();
          },
          nullptr, this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return owned_; });
  }

  ~FakeTrayHost() {
    release_registrations();
    std::vector<GDBusMethodInvocation*> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& call : late_) open.push_back(call.first);
      open.insert(open.end(), unanswered_taken_.begin(), unanswered_taken_.end());
      late_.clear();
      unanswered_taken_.clear();
    }
    for (auto* inv : open) g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "watcher gone");
    if (loop_) {
      g_main_loop_quit(loop_);
      g_main_context_wakeup(context_);
    }
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) g_object_unref(bus_);
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }

  // A host registers with the watcher (true) or leaves it (false); the
  // watcher's property follows and its signal goes out.
  void set_host(bool registered) {
    {
      std::lock_guard lock(mutex_);
      hosts_ = registered ? 1 : 0;
    }
    host_signal(registered);
  }

  // One more host registers, or one of them leaves; the others stay.
  void add_host() {
    {
      std::lock_guard lock(mutex_);
      ++hosts_;
    }
    host_signal(true);
  }
  void remove_host() {
    {
      std::lock_guard lock(mutex_);
      if (hosts_ > 0) --hosts_;
    }
    host_signal(false);
  }

  // Sends any signal from the watcher's connection, as a faulty watcher may.
  void emit_signal(const char* interface, const char* name, GVariant* params) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", interface, name, params, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Answers the registrations held so far (successfully).
  void release_registrations() {
    std::vector<Call> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
      hold_ = false;
    }
    for (auto& call : held) take(call, true);
    if (!held.empty()) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Takes the oldest registration left unanswered: lists it and signals it
  // (as the options say), and answers it when `answer` (an answer the
  // caller, having given up, drops).
  void answer_late(bool answer) {
    Call call{};
    {
      std::lock_guard lock(mutex_);
      if (late_.empty()) return;
      call = late_.front();
      late_.erase(late_.begin());
    }
    take(call, answer);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // How many RegisterStatusNotifierItem calls arrived.
  int registrations() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
  }

  // How often IsStatusNotifierHostRegistered was read and answered.
  int host_reads() {
    std::lock_guard lock(mutex_);
    return host_reads_;
  }

  // The unique bus name of the first item that registered.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return !items_.empty(); })) return std::nullopt;
    return items_.front().first;
  }
  std::string registered_service() {
    std::lock_guard lock(mutex_);
    return items_.empty() ? "" : items_.front().second;
  }

  GVariant* get_property(const std::string& item, const char* path, const char* iface, const char* prop) {
    GVariant* reply = call(item, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", iface, prop));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Labels and ids of the top-level menu items.
  std::vector<std::pair<int, std::string>> menu(const std::string& item, const std::string& menu_path) {
    std::vector<std::pair<int, std::string>> out;
    const gchar* none[] = {nullptr};
    GVariant* reply = call(item, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none));
    if (!reply) return out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = g_variant_get_child_value(child, 1);
      g_variant_get_child(child, 0, "i", &id);
      const gchar* label = "";
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }

  bool click(const std::string& item, const std::string& menu_path, int id) {
    GVariant* reply = call(item, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  bool activate(const std::string& item) {
    GVariant* reply = call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 10, 10));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  using Call = std::pair<GDBusMethodInvocation*, std::string>;  // the call and the service it names

  // Lists the item as a desktop's watcher does, by its name and path.
  void take(const Call& call, bool answer) {
    const std::string entry = call.second + "/StatusNotifierItem";
    {
      std::lock_guard lock(mutex_);
      listed_.push_back(entry);
      if (!answer) unanswered_taken_.push_back(call.first);
    }
    if (signals_items_)
      g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()), nullptr);
    if (answer) g_dbus_method_invocation_return_value(call.first, nullptr);
  }

  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, dest.c_str(), path, iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    return reply;
  }

  void host_signal(bool registered) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool owned_ = false;
  int hosts_ = 1;  // tray hosts registered with the watcher
  bool hold_ = false;
  int host_reads_ = 0;
  std::vector<Call> held_;
  int unanswered_ = 0;
  bool lists_items_ = true;
  bool signals_items_ = true;
  std::vector<Call> late_;
  std::vector<GDBusMethodInvocation*> unanswered_taken_;  // answered when the watcher goes
  std::vector<std::string> listed_;  // RegisteredStatusNotifierItems
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace selvane::testing
