#include "platform/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <cstdint>
#include <cstring>

namespace selvane::platform {
namespace {

const SecretSchema* cloud_key_schema() {
  static const SecretSchema schema = {
      kCloudKeySchemaName,
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

}  // namespace

bool secret_error_means_no_store(std::uint32_t domain, int code) {
  if (domain == G_DBUS_ERROR) {
    switch (code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_DISCONNECTED:
        return true;
      default:
        return false;
    }
  }
  // g_bus_get_sync without a usable session bus address. A call that timed
  // out or was cancelled reached a store that did not answer: not "no store".
  if (domain == G_IO_ERROR) return code != G_IO_ERROR_TIMED_OUT && code != G_IO_ERROR_CANCELLED;
  return false;
}

namespace {

// The error text never contains the secret: GLib's messages name the
// service and the failure only.
SecretError to_error(GError* error, const char* what) {
  SecretError out;
  out.unavailable = secret_error_means_no_store(error->domain, error->code);
  out.message = std::string("credential store: ") + what + " failed: " +
                (error->message ? error->message : "unknown error");
  g_error_free(error);
  return out;
}

// One property of an object of the Secret Service, read straight over D-Bus:
// libsecret's own collection objects would keep items, and their state,
// cached between reads.
GVariant* service_property(SecretService* service, const char* path, const char* interface, const char* name,
                           GError** error) {
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path,
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Whether any collection of the service is locked; an error when that
// cannot be told.
SecretResult<bool> any_collection_locked(SecretService* service) {
  GError* error = nullptr;
  GVariant* paths = service_property(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                     "Collections", &error);
  if (!paths) return std::unexpected(to_error(error, "reading the cloud key"));
  bool locked = false;
  if (g_variant_is_of_type(paths, G_VARIANT_TYPE("ao"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, paths);
    const gchar* path = nullptr;
    while (!locked && g_variant_iter_next(&iter, "&o", &path)) {
      GVariant* value = service_property(service, path, "org.freedesktop.Secret.Collection", "Locked", &error);
      if (!value) {
        g_variant_unref(paths);
        return std::unexpected(to_error(error, "reading the cloud key"));
      }
      locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
    }
  }
  g_variant_unref(paths);
  return locked;
}

SecretError locked_error(const char* why) {
  return SecretError{std::string("credential store: reading the cloud key failed: ") + why, false};
}

// A key the store holds but does not give is a failed read, never "no key":
// a store that could not unlock it (a dismissed prompt, one that cannot be
// shown) would otherwise pass for an empty one, and the next save would
// delete the key.
SecretResult<std::optional<std::string>> read_key(const std::string& target, bool unlock) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::unexpected(to_error(error, "reading the cloud key"));
  GHashTable* attributes = secret_attributes_build(cloud_key_schema(), "target", target.c_str(), nullptr);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS |
                                                    (unlock ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
  GList* items = secret_service_search_sync(service, cloud_key_schema(), attributes, flags, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return std::unexpected(to_error(error, "reading the cloud key"));
  }
  std::optional<std::string> key;
  bool locked_item = false;
  for (GList* at = items; at && !key; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    // An item whose secret did not come is as good as locked.
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (!value) {
      locked_item = true;
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    key.emplace(bytes, length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  // Some stores keep the items of a locked collection out of sight: with
  // one locked, finding nothing does not mean that there is nothing.
  SecretResult<bool> locked_collection = false;
  if (!key && !locked_item) locked_collection = any_collection_locked(service);
  g_object_unref(service);
  if (key) return key;
  if (locked_item) return std::unexpected(locked_error("the keyring holding it is locked"));
  if (!locked_collection) return std::unexpected(locked_collection.error());
  if (*locked_collection) return std::unexpected(locked_error("a locked keyring may hold it"));
  return std::optional<std::string>();
}

}  // namespace

SecretResult<std::optional<std::string>> LibsecretStore::load() { return read_key(target_, true); }

SecretResult<std::optional<std::string>> LibsecretStore::load_without_prompt() { return read_key(target_, false); }

SecretResult<> LibsecretStore::store(std::string_view secret) {
  const std::string text(secret);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(cloud_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                 "Selvane cloud transcription key", text.c_str(),
                                                 nullptr, &error, "target", target_.c_str(), nullptr);
  if (error) return std::unexpected(to_error(error, "storing the cloud key"));
  if (!ok) return std::unexpected(SecretError{"credential store: storing the cloud key failed", false});
  return {};
}

SecretResult<> LibsecretStore::erase() {
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(cloud_key_schema(), nullptr, &error, "target", target_.c_str(), nullptr);
  if (error) return std::unexpected(to_error(error, "deleting the cloud key"));
  return {};
}

}  // namespace selvane::platform
