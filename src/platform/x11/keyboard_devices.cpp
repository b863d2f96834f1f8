#include "platform/x11/keyboard_devices.h"

#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace selvane::platform::x11 {
namespace {

bool is_xtest_device(Display* display, int id) {
  Atom property = XInternAtom(display, "XTEST Device", True);
  if (property == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XIGetProperty(display, id, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data);
  if (data) XFree(data);
  return status == Success && type != 0;
}

KeySet keys_of(const char* bits, int count) {
  KeySet keys;
  for (int code = 0; code < count && code < 256; ++code)
    if (bits[code / 8] & (1 << (code % 8))) keys.set(static_cast<std::size_t>(code));
  return keys;
}

// The key state of one device (XInput 1), empty when it cannot be read.
KeySet device_keys(Display* display, int id) {
  KeySet keys;
  XDevice* device = XOpenDevice(display, static_cast<XID>(id));
  if (!device) return keys;
  if (XDeviceState* state = XQueryDeviceState(display, device)) {
    auto* c = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
      if (c->c_class == KeyClass) {
        auto* k = reinterpret_cast<XKeyState*>(c);
        keys |= keys_of(k->keys, k->num_keys);
      }
      c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
    }
    XFreeDeviceState(state);
  }
  XCloseDevice(display, device);
  return keys;
}

}  // namespace

KeySet core_keys_down(Display* display) {
  char bits[32] = {};
  XQueryKeymap(display, bits);
  return keys_of(bits, 256);
}

std::optional<KeyboardDevices> KeyboardDevices::open(Display* display, RawKeys raw) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 1;
  if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) return std::nullopt;

  // The core keyboard is the master paired with our client pointer; our
  // XTest keys come from the XTest keyboard attached to it.
  int pointer = -1;
  XIGetClientPointer(display, 0, &pointer);
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  if (!info) return std::nullopt;
  int master = -1;
  for (int i = 0; i < count; ++i)
    if (info[i].deviceid == pointer && info[i].use == XIMasterPointer) master = info[i].attachment;
  // A connection that has not used a pointer yet has none of its own: the
  // first master keyboard is the core one.
  for (int i = 0; i < count && master < 0; ++i)
    if (info[i].use == XIMasterKeyboard) master = info[i].deviceid;
  int injected = -1;
  std::vector<int> others;
  for (int i = 0; i < count; ++i) {
    if (info[i].use != XISlaveKeyboard || info[i].attachment != master) continue;
    if (is_xtest_device(display, info[i].deviceid)) {
      if (injected < 0) injected = info[i].deviceid;
    } else {
      others.push_back(info[i].deviceid);
    }
  }
  XIFreeDeviceInfo(info);
  if (injected < 0) return std::nullopt;

  if (raw == RawKeys::Skip) return KeyboardDevices(opcode, injected, std::move(others));
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  return KeyboardDevices(opcode, injected, std::move(others));
}

KeySet KeyboardDevices::held_elsewhere(Display* display) const {
  KeySet keys;
  for (int id : others_) keys |= device_keys(display, id);
  return keys;
}

KeySet KeyboardDevices::held_injected(Display* display) const { return device_keys(display, injected_); }

std::vector<RawKeyEvent> KeyboardDevices::take_raw_keys(Display* display) const {
  std::vector<RawKeyEvent> events;
  while (XPending(display)) {
    XEvent ev;
    XNextEvent(display, &ev);
    XGenericEventCookie& cookie = ev.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != xi_opcode_ || !XGetEventData(display, &cookie)) continue;
    if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
      // Each event comes once from its device and once more from the core
      // keyboard that merges it; the device's own report is the one kept.
      if (raw->deviceid == raw->sourceid)
        events.push_back({raw->sourceid, static_cast<unsigned>(raw->detail), cookie.evtype == XI_RawKeyPress,
                          static_cast<std::uint64_t>(raw->serial)});
    }
    XFreeEventData(display, &cookie);
  }
  return events;
}

}  // namespace selvane::platform::x11
