#pragma once
// The application handle: a cheap copyable set of pointers that every thread
// carries to reach the shared state and the program's services. The pointed-to
// objects live for the whole process. Areas add the service they provide here.
namespace selvane {

class AppState;
class CloudKeyStore;
class EventSink;
class SecretStore;
namespace shell {
class Shell;
class AutostartFacility;
}
namespace commands {
struct CommandBodies;
}
namespace dictation {
struct Services;
}

struct App {
  AppState* state = nullptr;
  EventSink* events = nullptr;
  shell::Shell* shell = nullptr;
  // The protected store of the cloud key; every settings save goes through it.
  SecretStore* secrets = nullptr;
  // The same store where the program knows whether the cloud key was read
  // (core/cloud_key_store.h); set_groq_key marks the user's key known. Null
  // where every read answers (tests with a plain store).
  CloudKeyStore* cloud_key = nullptr;
  // The start-at-login entry (src/shell/autostart.h).
  shell::AutostartFacility* autostart = nullptr;
  // The other areas' page-command bodies, filled in once at start-up
  // (src/commands/command_bodies.h). Null: those commands are unavailable.
  const commands::CommandBodies* bodies = nullptr;
  // Hotkeys, recording and paste services (src/dictation/services.h).
  dictation::Services* dictation = nullptr;
};

}  // namespace selvane
