#pragma once
// The person's own keys in the desktop tests. A real keyboard is a device
// of its own, apart from the XTest device that injected keys come from (as
// ours do, and a remote desktop's): keys are pressed on Xvfb's own keyboard
// ("Xvfb keyboard") or through XTest, as a test asks.
//
// Threads: one object, one thread.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <string>
#include <vector>

namespace selvane::test {

class PersonKeys {
 public:
  enum class From { Keyboard, XTest };
  explicit PersonKeys(From from);
  // Lets go of whatever it still holds.
  ~PersonKeys();
  PersonKeys(const PersonKeys&) = delete;
  PersonKeys& operator=(const PersonKeys&) = delete;

  bool ready() const { return display_ && (from_ == From::XTest || device_); }
  // "ctrl", "shift" or a keysym name ("m"); sent and taken by the server.
  void press(const std::string& key);
  void release(const std::string& key);
  // The same, sent through `display` (say one that holds the server, so
  // that the key comes exactly there), without waiting for the server.
  void press_through(Display* display, const std::string& key) { send(key, true, display); }
  void release_through(Display* display, const std::string& key) { send(key, false, display); }
  static const char* name(From from) { return from == From::Keyboard ? "Xvfb's keyboard" : "XTest"; }

 private:
  void send(const std::string& key, bool press, Display* through = nullptr);

  From from_;
  Display* display_ = nullptr;
  XDevice* device_ = nullptr;
  XID device_id_ = 0;
  std::vector<unsigned> held_;
};

// Every key down, on the core keyboard and on each keyboard device behind
// it, as "device name: keycode"; empty when none is.
std::vector<std::string> keys_down_anywhere();

}  // namespace selvane::test
