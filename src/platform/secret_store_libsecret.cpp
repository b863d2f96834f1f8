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

}  // namespace

SecretResult<std::optional<std::string>> LibsecretStore::load() {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(cloud_key_schema(), nullptr, &error, "target",
                                             target_.c_str(), nullptr);
  if (error) {
    if (value) secret_password_free(value);
    return std::unexpected(to_error(error, "reading the cloud key"));
  }
  if (!value) return std::optional<std::string>();
  std::string out(value);
  secret_password_free(value);  // wipes the copy libsecret held
  return std::optional<std::string>(std::move(out));
}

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
