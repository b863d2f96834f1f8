// Which Secret Service errors mean "no store at all": only those let an empty
// key pass a save without a delete. A store that did not answer is not one.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/secret_store_libsecret.h"

namespace selvane::platform {
namespace {

TEST(SecretErrors, OnlyNoBusOrNoServiceMeansNoStore) {
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    bool no_store;
  };
  const Case cases[] = {
      {"service unknown", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, true},
      {"name has no owner", G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, true},
      {"activation failed", G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, true},
      {"bus disconnected", G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, true},
      {"no bus socket", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, true},
      {"bus refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {"no bus address", G_IO_ERROR, G_IO_ERROR_FAILED, true},
      {"call timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false},
      {"call cancelled", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {"D-Bus no reply", G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, false},
      {"D-Bus timeout", G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT, false},
      {"D-Bus timed out", G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, false},
      {"access denied", G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, false},
      {"other domain", G_FILE_ERROR, G_FILE_ERROR_NOENT, false},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_error_means_no_store(c.domain, c.code), c.no_store) << c.name;
}

}  // namespace
}  // namespace selvane::platform
