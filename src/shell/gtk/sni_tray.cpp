/*
 * Shows an icon with a menu in the desktop's tray over D-Bus, as a StatusNotifierItem and a
 * com.canonical.dbusmenu object. SniTray::start exports both and requests a bus name; once that is
 * granted, the watcher is followed, and each time one appears it is handed the item and asked for
 * a tray host. Answers, signals and retries meet in one State, where the icon counts as shown only
 * while the item is taken and a host is reported. A generation number, raised when a watcher comes
 * or goes, lets late answers be dropped.
 */
#include "shell/gtk/sni_tray.h"

#include <unistd.h>

#include <string>

#include "core/log.h"
#include "shell/tray_registration.h"

namespace selvane::shell::gtk {
namespace {

// Registration passes only a bus name to the watcher, so hosts look for the item at this
// conventional path. The menu's path is free to choose, because the item's Menu property announces
// it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before call_method runs, which is why the
// handlers unpack parameters with fixed formats and no type checks. A change to a signature here
// needs the matching change in the handler's format string and in its reply.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemsPropertiesUpdated"><arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/></signal>
  </interface>
</node>)XML";

// dbusmenu labels use "_" for mnemonics; a literal one is doubled.
std::string menu_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    // The extra underscore goes in ahead of the literal one, so "Save_as" leaves as "Save__as" and
    // no letter turns into a mnemonic.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

// Everything the D-Bus callbacks work on. They hold its bare address, so it lives on the heap at a
// fixed place for as long as the SniTray owns it. Handles below are 0 or null until acquired, and
// the destructor releases only those that were set.
struct SniTray::State {
  TrayDescription spec;
  TrayRegistrationTiming timing;
  std::string bus_name;
  std::string unique_name;  // our connection's, as some watchers list items by it
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint owner = 0;
  guint watch = 0;
  guint watcher_signals = 0;
  // Stays true after the first watcher, so a later disappearance is not reported as a desktop
  // without a tray.
  bool watcher_seen = false;
  bool absence_logged = false;
  bool hostless_logged = false;
  // What the current watcher told us. Both start false each time a watcher
  // appears; answers meant for an earlier watcher carry an older generation
  // and are dropped.
  std::string watcher_owner;   // its unique bus name; empty while none
  // Raised before any call to a new watcher is made, so each call carries the number of the
  // watcher it was meant for.
  unsigned generation = 0;
  // Our RegisterStatusNotifierItem call succeeded, or the watcher lists the
  // item (its answer may have come too late for the call).
  bool item_registered = false;
  bool host_on_watcher = false;  // the watcher reports a tray host registered
  bool counted = false;          // both of the above
  int register_tries = 0;        // calls made to the current watcher
  guint retry_source = 0;        // the pause before the next try
  // Holds no data of interest; its lifetime is the point. Asynchronous work keeps a weak_ptr to it
  // and finds that expired once this State is destroyed.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  bool is_item(std::string_view entry) const { return watcher_entry_is_item(entry, bus_name, unique_name); }

  void stop_retrying() {
    // Removing the source also runs its destroy notify, which frees the Pending it carries. The id
    // has to be zeroed, or a second call would try to remove a source that no longer exists.
    if (retry_source) g_source_remove(retry_source);
    retry_source = 0;
  }

  // The watcher has taken the item, by its answer or by its own word.
  void item_taken() {
    // A pending retry would register the item a second time, so it is cancelled first. Running
    // this twice is harmless to the count: when both the signal and the call's answer arrive, the
    // second update_host sees no change and returns.
    stop_retrying();
    item_registered = true;
    update_host();
  }

  // Recomputes whether a host shows the icon; losing it calls on_host_lost.
  void update_host() {
    const bool now = item_registered && host_on_watcher;
    // Acts on changes only. If the item is taken while no host is known, now is false and equals
    // counted, so nothing happens; when a host then registers, now turns true and the change is
    // logged once. The callback for a lost host likewise runs once per loss, not once per signal.
    if (now == counted) return;
    counted = now;
    if (now) {
      // Lets the hostless message appear again if this host later goes away.
      hostless_logged = false;
      log_line("tray icon shown by a tray host");
      return;
    }
    log_line("tray host gone; the tray icon is not shown");
    if (spec.on_host_lost) spec.on_host_lost();
  }

  GVariant* pixmaps() const {
    // ARGB32 in network byte order, one 32 x 32 image.
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
    // The icon holds four bytes a pixel in the order red, green, blue, alpha, and alpha has to go
    // first on the wire: 10 20 30 FF is sent as FF 10 20 30. The loop reads i + 3 without a check,
    // so the size must be a multiple of four, and it must fill kIconSide by kIconSide pixels to
    // match the dimensions sent below.
    for (std::size_t i = 0; i < spec.icon.size(); i += 4) {
      g_variant_builder_add(&bytes, "y", spec.icon[i + 3]);
      g_variant_builder_add(&bytes, "y", spec.icon[i + 0]);
      g_variant_builder_add(&bytes, "y", spec.icon[i + 1]);
      g_variant_builder_add(&bytes, "y", spec.icon[i + 2]);
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&list, "(ii@ay)", kIconSide, kIconSide, g_variant_builder_end(&bytes));
    return g_variant_builder_end(&list);
  }

  // Returns a floating a{sv} that the caller must consume or sink. Id 0 is the invisible root that
  // holds the menu, and item n is spec.menu[n - 1], so callers check valid_id first; an id past
  // the end would index outside the vector.
  GVariant* item_properties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const auto& item = spec.menu[static_cast<std::size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(item.label).c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  // The root counts as valid, so a menu of 3 items accepts ids 0 to 3.
  bool valid_id(int id) const { return id >= 0 && id <= static_cast<int>(spec.menu.size()); }

  // Builds a node and, for the root alone, its children; the menu has a single level. A depth of 0
  // leaves the children out, 1 includes the items, and -1 means no limit: it passes the test here,
  // and the items stop the recursion whatever depth they receive, since their id is not 0.
  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0)
      for (int child = 1; child <= static_cast<int>(spec.menu.size()); ++child)
        g_variant_builder_add(&children, "v", layout(child, depth - 1));
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
  }

  void clicked(int id) {
    // Unlike valid_id this leaves out 0, because the root has no entry in spec.menu to report.
    if (id < 1 || id > static_cast<int>(spec.menu.size()) || !spec.on_menu) return;
    // Copied by value, so the queued work does not depend on the menu entry still being there when
    // it runs.
    std::string item = spec.menu[static_cast<std::size_t>(id - 1)].id;
    // After the reply has gone out: the handler may end the process.
    std::weak_ptr<int> weak = alive;
    auto* work = new std::function<void()>([this, weak, item] {
      // The weak pointer is tested first because this dangles once the tray is destroyed; only
      // then may spec be touched.
      if (!weak.expired() && spec.on_menu) spec.on_menu(item);
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void icon_event(TrayClick click) {
    if (spec.on_click) spec.on_click(click);
  }
};

namespace {

void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                 const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                 gpointer data) {
  // Both exported objects share this handler, and the interface name tells them apart. Each branch
  // must complete the invocation exactly once, and doing so gives up the invocation together with
  // params, so strings borrowed from params have to be used before the reply.
  auto* s = static_cast<SniTray::State*>(data);
  std::string_view m = method;
  if (std::string_view(interface) == "org.kde.StatusNotifierItem") {
    // The item's methods have no output, so all are acknowledged at once and before a click
    // handler runs, which keeps the host from waiting on it. ContextMenu and Scroll get this reply
    // and nothing more; Activate is also ignored when a left click is meant to open the menu.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate" && !s->spec.menu_on_left_click)
      s->icon_event({TrayClickKind::Click, MouseButton::Left, ButtonState::Up});
    else if (m == "SecondaryActivate")
      s->icon_event({TrayClickKind::Click, MouseButton::Middle, ButtonState::Up});
    return;
  }
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    if (!s->valid_id(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu item %d", parent);
      return;
    }
    // The revision is a constant 1, which fits a menu that is never altered after start.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", 1u, s->layout(parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(aiAs)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id))
      if (s->valid_id(id)) g_variant_builder_add(&out, "(i@a{sv})", id, s->item_properties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (s->valid_id(id)) {
      // The properties come back floating and are never handed to a consumer here, so they are
      // sunk and then released. The looked-up value has a reference of its own and survives that;
      // it stays null when the item has no such property.
      GVariant* props = s->item_properties(id);
      value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
    }
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s on item %d", name, id);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // event points into params, which the reply on the next line may free, so the comparison is
    // made beforehand.
    bool click = std::string_view(event) == "clicked";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (click) s->clicked(id);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* event_data = nullptr;
    guint32 stamp = 0;
    // Clicks are collected first and acted on after the reply. With 3 items, a batch of clicks on
    // ids 2 and 9 reports 9 in idErrors and then runs the click for 2.
    std::vector<int> clicked;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &event_data, &stamp)) {
      if (!s->valid_id(id)) g_variant_builder_add(&errors, "i", id);
      else if (std::string_view(event) == "clicked") clicked.push_back(id);
      g_variant_unref(event_data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (int c : clicked) s->clicked(c);
  } else if (m == "AboutToShow") {
    // No update is ever needed before showing, since layout and properties are built from the same
    // spec on each request.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "unknown method %s", method);
  }
}

// Returns a new value for GDBus to take over, or null with error set, which GDBus turns into an
// error reply. Any interface other than the menu's is treated as the item's, the only other one
// exported with this table.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                       const gchar* property, GError** error, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  std::string_view p = property;
  if (std::string_view(interface) == "com.canonical.dbusmenu") {
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  } else {
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(s->spec.id.c_str());
    if (p == "Title") return g_variant_new_string("Selvane");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName" || p == "IconThemePath")
      return g_variant_new_string("");
    if (p == "IconPixmap") return s->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", s->pixmaps(), s->spec.tooltip.c_str(), "");
    // With this true the host is told to open the menu on a left click itself, which pairs with
    // call_method ignoring Activate in that case.
    if (p == "ItemIsMenu") return g_variant_new_boolean(s->spec.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
  return nullptr;
}

// The null entry is the property setter; every property is declared read-only, so none is needed.
const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr int kWatcherCallTimeoutMs = 5000;

// Carries a call's target to its answer; the answer is dropped when the tray
// is gone or the watcher has changed since the call.
struct Pending {
  std::weak_ptr<int> alive;
  SniTray::State* state;
  unsigned generation;

  // The state when the answer still counts, else none.
  SniTray::State* current() const {
    // The order matters: state is a bare pointer that dangles once the tray is gone, and the
    // expired test keeps its generation from being read then.
    if (alive.expired() || state->generation != generation) return nullptr;
    return state;
  }
};

// Whether a list of watcher entries (an "as") names our item.
bool lists_item(const SniTray::State* s, GVariant* entries) {
  GVariantIter iter;
  g_variant_iter_init(&iter, entries);
  const gchar* entry = nullptr;
  while (g_variant_iter_next(&iter, "&s", &entry))
    if (s->is_item(entry)) return true;
  return false;
}

// Reads one of the watcher's properties; `then` gets its value (none when
// the watcher could not say) if the answer still counts.
void read_watcher_property(SniTray::State* s, const char* property, void (*then)(SniTray::State*, GVariant*)) {
  struct Read {
    Pending pending;
    void (*then)(SniTray::State*, GVariant*);
  };
  g_dbus_connection_call(
      s->bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kWatcherCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership first, so the request is freed on whatever route the callback leaves by.
        std::unique_ptr<Read> read(static_cast<Read*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        GVariant* value = nullptr;
        if (reply) {
          g_variant_get(reply, "(v)", &value);
          g_variant_unref(reply);
        }
        // The value is only lent to then and is released right after, so a callback that wants to
        // keep it must take its own reference. It is null after a failed call, and callbacks must
        // allow for that.
        if (SniTray::State* s = read->pending.current()) read->then(s, value);
        if (value) g_variant_unref(value);
      },
      new Read{{s->alive, s, s->generation}, then});
}

void read_host_registered(SniTray::State* s) {
  read_watcher_property(s, "IsStatusNotifierHostRegistered", [](SniTray::State* s, GVariant* value) {
    // A watcher that cannot say counts as one without a host.
    const bool host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    // Stored even while the item is not yet taken; update_host combines the two facts in whichever
    // order they arrive.
    s->host_on_watcher = host;
    if (!host && !s->hostless_logged) {
      s->hostless_logged = true;
      log_line("a StatusNotifierWatcher is on the bus but reports no tray host; the icon shows once one registers");
    }
    s->update_host();
  });
}

void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                       const gchar* signal, GVariant* params, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  // Only the watcher's own signals count.
  if (s->watcher_owner.empty() || !sender || s->watcher_owner != sender) return;
  std::string_view name = signal;
  if (std::string_view(interface) == kWatcherInterface) {
    if (name == "StatusNotifierHostRegistered") {
      s->host_on_watcher = true;
      s->update_host();
    } else if (name == "StatusNotifierItemRegistered") {
      // The watcher's word that it took our item, even when its answer to
      // our call came too late.
      const gchar* entry = nullptr;
      if (g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &entry);
      if (entry && s->is_item(entry) && !s->item_registered) s->item_taken();
    } else if (name == "StatusNotifierHostUnregistered") {
      // One host left; another may still show the icon. Only the watcher's
      // property says, so the count stands until its answer: losing the
      // icon brings hidden windows back, which a remaining host makes wrong.
      read_host_registered(s);
    }
    return;
  }
  if (name != "PropertiesChanged" || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  // changed_interface is borrowed from params, while changed is a reference of our own that the
  // last line of this function releases. The signal covers any interface of the object, so the
  // name inside it has to be checked too.
  const gchar* changed_interface = nullptr;
  GVariant* changed = nullptr;
  g_variant_get(params, "(&s@a{sv}@as)", &changed_interface, &changed, nullptr);
  if (std::string_view(changed_interface) == kWatcherInterface) {
    gboolean host = FALSE;
    if (g_variant_lookup(changed, "IsStatusNotifierHostRegistered", "b", &host)) {
      s->host_on_watcher = host;
      s->update_host();
    }
    GVariant* items = g_variant_lookup_value(changed, "RegisteredStatusNotifierItems", G_VARIANT_TYPE_STRING_ARRAY);
    if (items) {
      // A list that lacks the item changes nothing; it can only confirm a registration, not
      // withdraw one.
      if (!s->item_registered && lists_item(s, items)) s->item_taken();
      g_variant_unref(items);
    }
  }
  g_variant_unref(changed);
}

void register_item(SniTray::State* s);

// Before a new try: the watcher may have taken the item after our call gave
// up on its answer; its list says so. A watcher that cannot say is asked
// again.
void retry_registration(SniTray::State* s) {
  read_watcher_property(s, "RegisteredStatusNotifierItems", [](SniTray::State* s, GVariant* value) {
    // The watcher's signal may have confirmed the item while this question was under way, and
    // registering again would then be a duplicate.
    if (s->item_registered) return;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY) && lists_item(s, value))
      s->item_taken();
    else
      register_item(s);
  });
}

void schedule_retry(SniTray::State* s, std::chrono::milliseconds pause) {
  // At most one retry may be pending, and overwriting retry_source would lose the id of an earlier
  // timer.
  s->stop_retrying();
  s->retry_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()),
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        if (SniTray::State* s = pending->current()) {
          // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten before anything
          // else runs; otherwise a later stop_retrying would try to remove a source that is gone.
          s->retry_source = 0;
          retry_registration(s);
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{s->alive, s, s->generation}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// A host counts once the item is taken and the watcher says a host is
// registered; both answers come later.
void register_item(SniTray::State* s) {
  // Counted before the call, so the first failure asks next_registration_pause about try 1.
  ++s->register_tries;
  g_dbus_connection_call(
      s->bus, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", s->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(s->timing.call_limit.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        SniTray::State* s = pending->current();
        // An error no longer matters when the watcher has already confirmed the item by signal or
        // list. For example, the call times out just after StatusNotifierItemRegistered arrived:
        // the icon is registered, and a retry would be wrong.
        if (!s || (error && s->item_registered)) {
          g_clear_error(&error);
          return;
        }
        if (!error) {
          s->item_taken();
          return;
        }
        // A watcher too busy to answer in time (a panel starting with the
        // session) may take the icon yet; one that said no will not.
        const auto pause = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                               ? next_registration_pause(s->timing, s->register_tries)
                               : std::nullopt;
        if (pause) {
          logf("tray host did not answer the tray icon's registration ({}); trying again in {} ms", error->message,
               pause->count());
          schedule_retry(s, *pause);
        } else {
          logf("tray host refused the tray icon: {}", error->message);
        }
        g_error_free(error);
      },
      new Pending{s->alive, s, s->generation});
}

void watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  s->watcher_seen = true;
  // The generation rises before the two calls below, so they carry the new number and answers to
  // older ones are dropped. The flags are cleared and update_host run before asking anew, so a
  // host counted under the previous watcher is reported lost and not carried over.
  ++s->generation;
  s->watcher_owner = owner ? owner : "";
  s->stop_retrying();
  s->register_tries = 0;
  s->item_registered = false;
  s->host_on_watcher = false;
  s->update_host();
  register_item(s);
  read_host_registered(s);
}

void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  // Answers still on their way from the departed watcher must not set the flags again after they
  // are cleared here. The bus watch itself stays in place, so a watcher that starts later is
  // handled by watcher_appeared.
  ++s->generation;
  s->stop_retrying();
  s->watcher_owner.clear();
  s->item_registered = false;
  s->host_on_watcher = false;
  s->update_host();
  // GLib also calls this at the start when the name has no owner, and that is the case worth a
  // message: no watcher seen so far, reported once.
  if (s->watcher_seen || s->absence_logged) return;
  s->absence_logged = true;
  log_line("no tray host on this desktop (no StatusNotifierWatcher); running without a tray icon");
}

void name_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  // The name can be lost and acquired again; a second subscription and watch would handle each
  // event twice and overwrite the ids needed to release the first.
  if (s->watch) return;
  // Subscribed before the watch, so no signal of a watcher we know of is missed.
  s->watcher_signals = g_dbus_connection_signal_subscribe(bus, nullptr, nullptr, nullptr, kWatcherPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, s, nullptr);
  s->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            watcher_appeared, watcher_vanished, s, nullptr);
}

void name_lost(GDBusConnection*, const gchar* name, gpointer) {
  logf("tray icon's bus name {} not available; running without a tray icon", name);
}

}  // namespace

SniTray::SniTray(std::unique_ptr<State> state) : state_(std::move(state)) {}

void SniTray::flush() {
  // Blocks until the messages queued on the connection are written out, which helps just before
  // the process ends. Without a session bus there is nothing to send.
  if (state_->bus) g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

bool SniTray::host_registered() const { return state_->counted; }

SniTray::~SniTray() {
  State& s = *state_;
  // Everything that calls back with the State's address is stopped before the State goes: the
  // timer, the watch, the signals, the name and the exported objects. The bus reference is dropped
  // after them because the releases need the connection. Calls still in flight are not cancelled;
  // their Pending finds alive expired and ignores the answer.
  s.stop_retrying();
  if (s.watch) g_bus_unwatch_name(s.watch);
  if (s.bus && s.watcher_signals) g_dbus_connection_signal_unsubscribe(s.bus, s.watcher_signals);
  if (s.owner) g_bus_unown_name(s.owner);
  if (s.bus) {
    if (s.item_registration) g_dbus_connection_unregister_object(s.bus, s.item_registration);
    if (s.menu_registration) g_dbus_connection_unregister_object(s.bus, s.menu_registration);
    g_object_unref(s.bus);
  }
  if (s.node) g_dbus_node_info_unref(s.node);
}

// Fails on a description without an id or menu items, or when the objects cannot be exported. A
// missing session bus is no failure: the caller gets a tray that does nothing and whose
// host_registered stays false. Success does not mean the icon is visible, as registration goes on
// later from the main loop.
Result<std::unique_ptr<SniTray>> SniTray::start(TrayDescription spec, TrayRegistrationTiming timing) {
  if (spec.id.empty()) return fail("tray icon without an id");
  if (spec.menu.empty()) return fail("tray menu without items");
  auto state = std::make_unique<State>();
  state->spec = std::move(spec);
  state->timing = std::move(timing);
  static int counter = 0;
  // The counter keeps several trays of one process apart: process 4242 gets names ending in
  // 4242-1, then 4242-2. It is a plain static, so trays must not be started from two threads at
  // once.
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // The tray owns the State from here on, so each early return below releases through the
  // destructor whatever had been acquired by then.
  auto tray = std::unique_ptr<SniTray>(new SniTray(std::move(state)));
  State& s = *tray->state_;

  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.bus) {
    logf("no D-Bus session bus ({}); running without a tray icon", error ? error->message : "unknown");
    g_clear_error(&error);
    return tray;
  }
  s.unique_name = g_dbus_connection_get_unique_name(s.bus) ? g_dbus_connection_get_unique_name(s.bus) : "";
  s.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!s.node) {
    std::string text = error ? error->message : "bad introspection data";
    g_clear_error(&error);
    return fail(text);
  }
  s.item_registration = g_dbus_connection_register_object(
      s.bus, kItemPath, g_dbus_node_info_lookup_interface(s.node, "org.kde.StatusNotifierItem"),
      &kVTable, &s, nullptr, &error);
  // The menu is tried only after the item succeeded, because a failed call has already filled
  // error and a GError must be null when passed on.
  if (s.item_registration)
    s.menu_registration = g_dbus_connection_register_object(
        s.bus, kMenuPath, g_dbus_node_info_lookup_interface(s.node, "com.canonical.dbusmenu"), &kVTable,
        &s, nullptr, &error);
  if (!s.item_registration || !s.menu_registration) {
    std::string text = error ? error->message : "cannot export the tray icon";
    g_clear_error(&error);
    return fail(text);
  }
  // The host is looked for once our name is ours, so that it can find us.
  s.owner = g_bus_own_name_on_connection(s.bus, s.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         name_acquired, name_lost, &s, nullptr);
  return tray;
}

}  // namespace selvane::shell::gtk
