/*
 * Turns status changes into JSON payloads and hands them to an EventSink. State events are
 * broadcast whatever windows exist, while partial, level, mode and has-last go through
 * emit_bar_event, which asks for the bar window first. The App overloads only test app.events and
 * forward to the sink overloads.
 */
#include "core/events.h"

#include "core/app.h"
#include "core/json_text.h"

namespace selvane {

// State "idle" with an empty detail gives {"state":"idle","detail":""}; both values are escaped,
// so a quotation mark in a detail cannot end the string early.
std::string state_payload_json(std::string_view state, std::string_view detail) {
  std::string out = "{\"state\":";
  append_json_quoted(out, state);
  out += ",\"detail\":";
  append_json_quoted(out, detail);
  out += '}';
  return out;
}

void emit_state(EventSink& sink, std::string_view state, std::string_view detail) {
  sink.emit_all(event::kState, state_payload_json(state, detail));
}

void emit_bar_event(EventSink& sink, std::string_view event, std::string payload_json) {
  if (!sink.window_exists(kBarWindow)) return;
  sink.emit_all(event, std::move(payload_json));
}

void emit_partial(EventSink& sink, std::string_view text) {
  emit_bar_event(sink, event::kPartial, json_quote(text));
}

void emit_level(EventSink& sink, float level) {
  // A level that is not finite goes out as null, because JSON has no number for it.
  emit_bar_event(sink, event::kLevel, format_f32(level));
}

void emit_mode(EventSink& sink, std::string_view mode) {
  emit_bar_event(sink, event::kMode, json_quote(mode));
}

void emit_has_last(EventSink& sink) { emit_bar_event(sink, event::kHasLast, "true"); }

void emit_state(const App& app, std::string_view state, std::string_view detail) {
  if (app.events) emit_state(*app.events, state, detail);
}
void emit_bar_event(const App& app, std::string_view event, std::string payload_json) {
  if (app.events) emit_bar_event(*app.events, event, std::move(payload_json));
}
void emit_partial(const App& app, std::string_view text) {
  if (app.events) emit_partial(*app.events, text);
}
void emit_level(const App& app, float level) {
  if (app.events) emit_level(*app.events, level);
}
void emit_mode(const App& app, std::string_view mode) {
  if (app.events) emit_mode(*app.events, mode);
}
void emit_has_last(const App& app) {
  if (app.events) emit_has_last(*app.events);
}

}  // namespace selvane
