#pragma once
// The application handle: a cheap copyable set of pointers that every thread
// carries to reach the shared state and the program's services. The pointed-to
// objects live for the whole process. Areas add the service they provide here.
namespace selvane {

class AppState;
class EventSink;
namespace shell {
class Shell;
}

struct App {
  AppState* state = nullptr;
  EventSink* events = nullptr;
  shell::Shell* shell = nullptr;
};

}  // namespace selvane
