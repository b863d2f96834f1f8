#pragma once
// A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the
// session bus over a private connection served by its own thread, records
// the items that register, and talks to an item and its menu the way a
// panel would. Calls block the calling thread (never the item's), so a test
// whose item lives on its own main thread must call from another thread.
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
  FakeTrayHost() {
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
          "<property name='ProtocolVersion' type='i' access='read'/>"
          "</interface></node>";
      node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
             GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            auto* host = static_cast<FakeTrayHost*>(self);
            {
              std::lock_guard lock(host->mutex_);
              host->items_.push_back({sender, service});
            }
            host->cv_.notify_all();
            g_dbus_method_invocation_return_value(inv, nullptr);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
             gpointer) -> GVariant* {
            return std::string_view(prop) == "ProtocolVersion" ? g_variant_new_int32(0)
                                                                : g_variant_new_boolean(TRUE);
          },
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
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, dest.c_str(), path, iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    return reply;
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
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace selvane::testing
