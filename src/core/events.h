#pragma once
// The status channel from the core to the pages.
//
// EventSink is what the window shell provides. emit_all may be called from
// any thread; it never waits for the main thread (the shell posts the
// delivery) and ignores every failure. window_exists may be called from any
// thread and answers from the shell's own record without waiting either.
#include <string>
#include <string_view>

namespace selvane {

struct App;

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Broadcasts the event with its JSON payload text to every window. The
  // last "selvane://state", "selvane://mode" and "selvane://haslast"
  // payloads are the current ones: a page that starts listening to one of
  // them later is given that one at once.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // Whether the window with this label ("main", "bar", "guide") exists.
  virtual bool window_exists(std::string_view label) = 0;
};

namespace event {
inline constexpr std::string_view kState = "selvane://state";
inline constexpr std::string_view kDownloadProgress = "selvane://download-progress";
inline constexpr std::string_view kLevel = "selvane://level";
inline constexpr std::string_view kMode = "selvane://mode";
inline constexpr std::string_view kPartial = "selvane://partial";
inline constexpr std::string_view kHasLast = "selvane://haslast";
}  // namespace event

inline constexpr std::string_view kBarWindow = "bar";

// The StatePayload text: {"state":"...","detail":"..."}.
std::string state_payload_json(std::string_view state, std::string_view detail);

// "selvane://state" with a StatePayload to every window.
void emit_state(EventSink& sink, std::string_view state, std::string_view detail);

// A bar event: sent (to every window, through the ordinary broadcast) only
// while the window "bar" exists; dropped silently otherwise.
void emit_bar_event(EventSink& sink, std::string_view event, std::string payload_json);

// "selvane://partial" with the text as a JSON string (a bar event).
void emit_partial(EventSink& sink, std::string_view text);
// "selvane://level" with the level as a JSON number (a bar event).
void emit_level(EventSink& sink, float level);
// "selvane://mode" with "muted" or "listening" (a bar event).
void emit_mode(EventSink& sink, std::string_view mode);
// "selvane://haslast" with true (a bar event).
void emit_has_last(EventSink& sink);

// The same through the application handle; nothing happens when it has no
// event sink.
void emit_state(const App& app, std::string_view state, std::string_view detail);
void emit_bar_event(const App& app, std::string_view event, std::string payload_json);
void emit_partial(const App& app, std::string_view text);
void emit_level(const App& app, float level);
void emit_mode(const App& app, std::string_view mode);
void emit_has_last(const App& app);

}  // namespace selvane
