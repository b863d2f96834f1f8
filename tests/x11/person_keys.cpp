/*
 * Plays a person's key presses into the X server, as a keyboard device of their own or through
 * XTest, and reads back which keys the server holds down. Presses and releases both pass through
 * send, which records the codes still held so that the destructor can let go of them. The reading
 * opens a display connection of its own, so it sees keys whoever pressed them.
 */
#include "person_keys.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

namespace selvane::test {
namespace {

// Names other than the two modifiers go by their keysym name, such as "m". The result is 0 when no
// key matches, and send then does nothing.
unsigned keycode(Display* d, const std::string& key) {
  if (key == "ctrl") return XKeysymToKeycode(d, XK_Control_L);
  if (key == "shift") return XKeysymToKeycode(d, XK_Shift_L);
  KeySym sym = XStringToKeysym(key.c_str());
  return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
}

// The bitmap has one bit per keycode, lowest bit first: code 50 is bit 2 of byte 6. X keycodes
// start at 8.
void add_keys(std::vector<std::string>& out, const std::string& device, const char* bits, int count) {
  for (int code = 8; code < count && code < 256; ++code)
    if (bits[code / 8] & (1 << (code % 8))) out.push_back(device + ": " + std::to_string(code));
}

}  // namespace

PersonKeys::PersonKeys(From from) : from_(from), display_(XOpenDisplay(nullptr)) {
  if (!display_ || from_ == From::XTest) return;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
  // The id is kept beside the open device because send opens the device again on another
  // connection.
  for (int i = 0; info && i < count; ++i)
    if (info[i].use == XISlaveKeyboard && std::strcmp(info[i].name, "Xvfb keyboard") == 0)
      device_ = XOpenDevice(display_, device_id_ = static_cast<XID>(info[i].deviceid));
  if (info) XIFreeDeviceInfo(info);
}

PersonKeys::~PersonKeys() {
  if (!display_) return;
  while (!held_.empty()) {
    unsigned code = held_.back();
    held_.pop_back();
    if (device_)
      XTestFakeDeviceKeyEvent(display_, device_, code, False, nullptr, 0, CurrentTime);
    else
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
  }
  XSync(display_, False);
  if (device_) XCloseDevice(display_, device_);
  XCloseDisplay(display_);
}

void PersonKeys::press(const std::string& key) { send(key, true); }
void PersonKeys::release(const std::string& key) { send(key, false); }

void PersonKeys::send(const std::string& key, bool press, Display* through) {
  if (!ready()) return;
  // Asked of the connection that sends: another one may have to wait for
  // the server, which that one may hold.
  Display* d = through ? through : display_;
  unsigned code = keycode(d, key);
  if (code == 0) return;
  if (from_ == From::Keyboard) {
    // An opened device belongs to its connection, so device_ cannot be used with another one.
    XDevice* device = through ? XOpenDevice(d, device_id_) : device_;
    if (!device) return;
    XTestFakeDeviceKeyEvent(d, device, code, press ? True : False, nullptr, 0, CurrentTime);
    if (through) XCloseDevice(d, device);
  } else {
    XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
  }
  if (!through) XSync(d, False);
  // Removes every entry of the code, so a key pressed twice needs one release.
  if (press)
    held_.push_back(code);
  else
    held_.erase(std::remove(held_.begin(), held_.end(), code), held_.end());
}

std::vector<std::string> keys_down_anywhere() {
  std::vector<std::string> down;
  Display* d = XOpenDisplay(nullptr);
  // Not empty, so that a failed connection cannot pass for no key down.
  if (!d) return {"no display"};
  char core[32];
  XQueryKeymap(d, core);
  add_keys(down, "core keyboard", core, 256);
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
  for (int i = 0; info && i < count; ++i) {
    if (info[i].use != XISlaveKeyboard) continue;
    XDevice* device = XOpenDevice(d, static_cast<XID>(info[i].deviceid));
    if (!device) continue;
    if (XDeviceState* state = XQueryDeviceState(d, device)) {
      auto* c = state->data;
      for (int k = 0; k < state->num_classes; ++k) {
        if (c->c_class == KeyClass) {
          auto* keys = reinterpret_cast<XKeyState*>(c);
          add_keys(down, info[i].name, keys->keys, keys->num_keys);
        }
        // Class records differ in size, and each gives its own length.
        c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
      }
      XFreeDeviceState(state);
    }
    XCloseDevice(d, device);
  }
  if (info) XIFreeDeviceInfo(info);
  XCloseDisplay(d);
  return down;
}

}  // namespace selvane::test
