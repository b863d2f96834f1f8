#pragma once
// A real keyring (gnome-keyring-daemon) on a private session bus, under a
// test's own home, that the test can stop and continue (a keyring that is
// busy, or waits on an unlock prompt) and lock and unlock (a keyring that
// stays locked). The bus starts no services: no unlock prompt can ever be
// shown, as on a desktop without a prompter, and unlocking is left to the
// test (with the keyring's password, as a login does).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "command_output.h"

namespace selvane::testing {

class PrivateKeyring {
 public:
  static constexpr const char* kPassword = "selvane-test";

  explicit PrivateKeyring(const std::filesystem::path& home) : home_(home) {
    namespace fs = std::filesystem;
    // A session bus without service folders: nothing is started on demand.
    std::ofstream(home / "keyring-bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::istringstream out(run("dbus-daemon --config-file='" + (home / "keyring-bus.conf").string() +
                               "' --fork --print-address=1 --print-pid=1 2>/dev/null"));
    std::getline(out, address_);
    out >> bus_pid_;
    if (address_.empty() || bus_pid_ <= 0) return;
    const fs::path run_dir = home / "keyring-run";
    fs::create_directories(run_dir);
    fs::permissions(run_dir, fs::perms::owner_all);
    std::ofstream(home / "keyring-password") << kPassword;
    std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run_dir.string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (home / "keyring-password").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string exe = "/usr/bin/gnome-keyring-daemon";
    std::string a1 = "--foreground", a2 = "--unlock", a3 = "--components=secrets";
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (posix_spawn(&keyring_pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) keyring_pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PrivateKeyring() {
    if (keyring_pid_ > 0) {
      ::kill(keyring_pid_, SIGCONT);
      ::kill(keyring_pid_, SIGTERM);
      ::waitpid(keyring_pid_, nullptr, 0);
    }
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool started() const { return keyring_pid_ > 0; }
  const std::string& address() const { return address_; }
  void stop() { ::kill(keyring_pid_, SIGSTOP); }
  void go_on() { ::kill(keyring_pid_, SIGCONT); }

  // The program's cloud key item (under `target`), through libsecret's own
  // tool; tried again while the keyring is starting, for up to 30 s.
  bool store(const std::string& key, const std::string& target = "selvane-groq-api-key") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run("printf %s '" + key + "' | " + tool("store --label=Selvane", target) + " >/dev/null 2>&1; echo $?") !=
           "0\n") {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  std::string lookup(const std::string& target = "selvane-groq-api-key") {
    return run(tool("lookup", target) + " 2>/dev/null");
  }

  // Locks the login keyring, as a screen lock or the keyring's own timeout does.
  bool lock() {
    return run("env DBUS_SESSION_BUS_ADDRESS='" + address_ +
               "' timeout 20 gdbus call --session --dest org.freedesktop.secrets"
               " --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock"
               " \"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1; echo $?") == "0\n";
  }
  // Whether the login keyring is locked now.
  bool locked() {
    return run("env DBUS_SESSION_BUS_ADDRESS='" + address_ +
               "' timeout 20 gdbus call --session --dest org.freedesktop.secrets"
               " --object-path /org/freedesktop/secrets/collection/login"
               " --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null")
               .find("true") != std::string::npos;
  }
  // Unlocks the login keyring with its password, without a prompt, through
  // gnome-keyring's own interface (the secret goes in a plain session, which
  // lives as long as the connection that opened it).
  bool unlock() {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    bool ok = false;
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
        20000, nullptr, &error);
    if (opened) {
      GVariant* output = nullptr;
      const char* session = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1), "text/plain");
      GVariant* done = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
      ok = done != nullptr;
      if (done) g_variant_unref(done);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return ok;
  }

 private:
  static std::string run(const std::string& cmd) { return command_output(cmd); }
  std::string tool(const std::string& verb, const std::string& target) const {
    return "env DBUS_SESSION_BUS_ADDRESS='" + address_ + "' HOME='" + home_.string() + "' timeout 20 secret-tool " +
           verb + " xdg:schema com.orlenfield.selvane.CloudKey target " + target;
  }

  std::filesystem::path home_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace selvane::testing
