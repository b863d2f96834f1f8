/*
 * Looks up a page call by name in a fixed table and runs its handler, which binds the arguments,
 * calls the body and produces a reply. Handlers in the run column return their reply and
 * handle_invoke delivers it. Those in the start column get the responder and hand the work to a
 * thread, but answer missing state, bad arguments and missing bodies at once. Engine commands
 * share one ordered queue, bar positions go through BarPositionSaves, and downloads and the AI
 * status are answered from threads outside that queue.
 */
#include "commands/dispatcher.h"

#include <array>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "commands/arguments.h"
#include "commands/bar_position_saves.h"
#include "commands/command_bodies.h"
#include "commands/off_thread.h"
#include "commands/replies.h"
#include "commands/settings_commands.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "core/shown_value.h"

namespace selvane::commands {
namespace {

// One page call while its arguments are bound.
struct Call {
  App app;
  std::string_view name;
  // payload and responder refer to the request held by handle_invoke and are gone once it returns.
  // Work that runs later must own copies of what it needs.
  const Payload& payload;
  const Responder& responder;
};

// The shared-state argument. Start-up registers the state before the first
// page call, so this fails only in a broken set-up.
Result<AppState*> bind_state(const Call& c) {
  if (c.app.state == nullptr) return fail(binding_error(c.name, "state", "the application state is not registered"));
  return c.app.state;
}

// The state and the credential store every settings save needs.
struct SettingsAccess {
  AppState& state;
  SecretStore& secrets;
};

// Checks both pointers once, so that the commands can use plain references. The state is checked
// first and is the one reported when both are absent.
Result<SettingsAccess> bind_settings(const Call& c) {
  auto state = bind_state(c);
  if (!state) return fail(state.error());
  if (c.app.secrets == nullptr) {
    return fail(binding_error(c.name, "state", "the credential store is not registered"));
  }
  return SettingsAccess{**state, *c.app.secrets};
}

// A body of another area, or nullptr when CommandBodies leaves it empty.
template <typename F>
const F* find_body(const Call& c, F CommandBodies::*member) {
  // Absent bodies and an empty member both end as nullptr, so callers have one case to test.
  // Otherwise the result points into CommandBodies.
  if (c.app.bodies == nullptr) return nullptr;
  const F& body = c.app.bodies->*member;
  return body ? &body : nullptr;
}

std::unexpected<std::string> unavailable(const Call& c) { return fail(fmt::format("{} is not available yet", c.name)); }

Reply null_or_error(const Result<>& r) {
  if (!r) return fail(r.error());
  return std::string(kNullReply);
}

// write runs only on success and turns the value into reply text; an error is passed on unchanged.
template <typename T, typename Write>
Reply value_or_error(const Result<T>& r, Write write) {
  if (!r) return fail(r.error());
  return write(*r);
}

// --- Settings commands --------------------------------------------------

Reply get_settings_cmd(const Call& c) {
  // Only reads, so it does not ask for the credential store.
  auto state = bind_state(c);
  if (!state) return fail(state.error());
  return settings_reply_text(**state);
}

// The settings commands that save follow this order: state and store, then arguments, then the
// setter. Nothing is changed unless every argument has been bound.
Reply set_cleanup_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto enabled = bind_bool(c.name, "enabled", c.payload);
  if (!enabled) return fail(enabled.error());
  return null_or_error(set_cleanup(s->state, s->secrets, *enabled));
}

Reply set_ai_format_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto enabled = bind_bool(c.name, "enabled", c.payload);
  if (!enabled) return fail(enabled.error());
  return null_or_error(set_ai_format(s->state, s->secrets, *enabled));
}

Reply set_auto_stop_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  // Takes integers as well as fractions: 2 arrives as 2.0f.
  auto secs = bind_f32(c.name, "secs", c.payload);
  if (!secs) return fail(secs.error());
  return null_or_error(set_auto_stop(s->state, s->secrets, *secs));
}

// Comes once per move report of a bar drag: saved from a thread of its own,
// one save at a time, the newest position always last.
void save_bar_pos_cmd(const Call& c) {
  // One object for the whole process. An object per call would have nothing to merge, and saves
  // could overlap.
  static BarPositionSaves saves;
  auto s = bind_settings(c);
  if (!s) return answer(c.responder, fail(s.error()));
  auto x = bind_i32(c.name, "x", c.payload);
  if (!x) return answer(c.responder, fail(x.error()));
  auto y = bind_i32(c.name, "y", c.payload);
  if (!y) return answer(c.responder, fail(y.error()));
  // The save runs after this function has returned, so it captures the state and the store
  // themselves and not the local s. Both must outlive the saving thread. The coordinates come back
  // as parameters from the position that was kept.
  saves.request(*x, *y, c.responder, [&state = s->state, &secrets = s->secrets](std::int32_t x, std::int32_t y) {
    return save_bar_pos(state, secrets, x, y);
  });
}

Reply set_dictionary_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  // An empty list is valid and is passed on as such.
  auto pairs = bind_pair_list(c.name, "pairs", c.payload);
  if (!pairs) return fail(pairs.error());
  return null_or_error(set_dictionary(s->state, s->secrets, std::move(*pairs)));
}

Reply set_snippets_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto pairs = bind_pair_list(c.name, "pairs", c.payload);
  if (!pairs) return fail(pairs.error());
  return null_or_error(set_snippets(s->state, s->secrets, std::move(*pairs)));
}

Reply set_app_styles_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto pairs = bind_pair_list(c.name, "pairs", c.payload);
  if (!pairs) return fail(pairs.error());
  return null_or_error(set_app_styles(s->state, s->secrets, std::move(*pairs)));
}

Reply set_ai_provider_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto provider = bind_string(c.name, "provider", c.payload);
  if (!provider) return fail(provider.error());
  return null_or_error(set_ai_provider(s->state, s->secrets, *provider));
}

Reply set_ollama_model_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto model = bind_string(c.name, "model", c.payload);
  if (!model) return fail(model.error());
  return null_or_error(set_ollama_model(s->state, s->secrets, *model));
}

Reply set_dictation_mode_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto mode = bind_string(c.name, "mode", c.payload);
  if (!mode) return fail(mode.error());
  return null_or_error(set_dictation_mode(s->state, s->secrets, *mode));
}

Reply set_autostart_cmd(const Call& c) {
  auto enabled = bind_bool(c.name, "enabled", c.payload);
  // The argument is checked before the autostart pointer, so a call with a wrong enabled gets the
  // binding error even where autostart is unavailable.
  if (!enabled) return fail(enabled.error());
  if (c.app.autostart == nullptr) return unavailable(c);
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  return null_or_error(set_autostart(s->state, s->secrets, *c.app.autostart, *enabled));
}

Reply permission_status_cmd(const Call&) { return permission_status_json(); }

// The pane is bound and dropped: nothing on this desktop to open.
Reply open_privacy_settings_cmd(const Call& c) {
  // Binding still matters: a call without a string pane is rejected, and only a well-formed one
  // gets null.
  auto pane = bind_string(c.name, "pane", c.payload);
  if (!pane) return fail(pane.error());
  return std::string(kNullReply);
}

// --- Dictation core -----------------------------------------------------

Reply open_guide_cmd(const Call& c) {
  auto body = find_body(c, &CommandBodies::open_guide);
  if (!body) return unavailable(c);
  return null_or_error((*body)(c.app));
}

Reply list_audio_devices_cmd(const Call& c) {
  auto body = find_body(c, &CommandBodies::list_audio_devices);
  if (!body) return unavailable(c);
  return string_list_json((*body)());
}

Reply set_input_device_cmd(const Call& c) {
  auto s = bind_settings(c);
  if (!s) return fail(s.error());
  auto name = bind_optional_string(c.name, "name", c.payload);
  // Tests the Result, not the optional inside it. A name of null binds to an empty optional and
  // goes on to the body.
  if (!name) return fail(name.error());
  auto body = find_body(c, &CommandBodies::set_input_device);
  if (!body) return unavailable(c);
  // Gives the body a way to save without knowing about the data directory or the credential store.
  // set_input_device calls it with settings_lock held, so it must not take that lock itself. The
  // captured references are good for this call, which runs the body before returning.
  const SettingsSaver save = [&state = s->state, &secrets = s->secrets](const Settings& settings) {
    return save_settings(settings, state.data_dir, secrets);
  };
  return null_or_error((*body)(s->state, std::move(*name), save));
}

Reply set_hotkey_cmd(const Call& c) {
  auto hotkey = bind_string(c.name, "hotkey", c.payload);
  if (!hotkey) return fail(hotkey.error());
  // The argument is bound before the body is looked up, so a missing hotkey is reported even when
  // the body is unavailable.
  auto body = find_body(c, &CommandBodies::set_hotkey);
  if (!body) return unavailable(c);
  return null_or_error((*body)(c.app, std::move(*hotkey)));
}

Reply set_mute_hotkey_cmd(const Call& c) {
  auto hotkey = bind_string(c.name, "hotkey", c.payload);
  if (!hotkey) return fail(hotkey.error());
  auto body = find_body(c, &CommandBodies::set_mute_hotkey);
  if (!body) return unavailable(c);
  return null_or_error((*body)(c.app, std::move(*hotkey)));
}

// suspend_shortcuts, resume_shortcuts and the three bar buttons: App only,
// nothing to answer but null.
template <std::function<void(App)> CommandBodies::*Member>
Reply app_action_cmd(const Call& c) {
  // The member is a template argument, so each use in the table is a plain function that fits
  // Command::run without a handler written out for each button.
  auto body = find_body(c, Member);
  if (!body) return unavailable(c);
  (*body)(c.app);
  return std::string(kNullReply);
}

// --- Speech engines and models ------------------------------------------

std::string availability_json(const Availability& a) { return exists_json(a.exists); }

// The engine commands load models (seconds) and wait on the engine lock
// behind a running decode (up to minutes): they answer from a thread of
// their own, one at a time and in the order the pages called them.
CallQueue& engine_calls() {
  // Created by the first engine call and shared by all five engine commands. The order holds
  // across them only because they use the same queue.
  static CallQueue queue;
  return queue;
}

// A status needs no argument but still waits its turn, so one asked for right after set_engine is
// computed after that engine call and shows its effect.
void model_status_cmd(const Call& c) {
  auto state = bind_state(c);
  if (!state) return answer(c.responder, fail(state.error()));
  auto body = find_body(c, &CommandBodies::model_status);
  if (!body) return answer(c.responder, unavailable(c));
  // Copies the function and the state pointer, since c is gone by the time the task runs. The
  // AppState itself is not copied and must still exist then.
  engine_calls().answer_in_order(c.name, c.responder, [body = *body, state = *state]() -> Reply {
    return model_status_json(body(*state));
  });
}

void set_engine_cmd(const Call& c) {
  // Bound on the calling thread, so a wrong argument is answered at once and does not wait behind
  // queued engine work.
  auto engine = bind_string(c.name, "engine", c.payload);
  if (!engine) return answer(c.responder, fail(engine.error()));
  auto body = find_body(c, &CommandBodies::set_engine);
  if (!body) return answer(c.responder, unavailable(c));
  // The bound string is moved into the task, which then owns it; app is copied because c.app ends
  // with the call.
  engine_calls().answer_in_order(c.name, c.responder, [body = *body, app = c.app, engine = std::move(*engine)]() -> Reply {
    return value_or_error(body(app, engine), model_status_json);
  });
}

void set_language_cmd(const Call& c) {
  auto language = bind_string(c.name, "language", c.payload);
  if (!language) return answer(c.responder, fail(language.error()));
  auto body = find_body(c, &CommandBodies::set_language);
  if (!body) return answer(c.responder, unavailable(c));
  engine_calls().answer_in_order(c.name, c.responder,
                                 [body = *body, app = c.app, language = std::move(*language)]() -> Reply {
                                   // On success the reply carries just the exists flag; an error
                                   // from the body becomes the rejection text.
                                   return value_or_error(body(app, language), availability_json);
                                 });
}

void set_whisper_fast_cmd(const Call& c) {
  auto fast = bind_bool(c.name, "fast", c.payload);
  if (!fast) return answer(c.responder, fail(fast.error()));
  auto body = find_body(c, &CommandBodies::set_whisper_fast);
  if (!body) return answer(c.responder, unavailable(c));
  // Captures the bool itself, not the Result around it, which is local to this function.
  engine_calls().answer_in_order(c.name, c.responder, [body = *body, app = c.app, fast = *fast]() -> Reply {
    return value_or_error(body(app, fast), availability_json);
  });
}

void set_groq_key_cmd(const Call& c) {
  auto key = bind_string(c.name, "key", c.payload);
  if (!key) return answer(c.responder, fail(key.error()));
  auto body = find_body(c, &CommandBodies::set_groq_key);
  if (!body) return answer(c.responder, unavailable(c));
  // The task owns the key text, as the payload it was read from may be gone before the queue
  // reaches it.
  engine_calls().answer_in_order(c.name, c.responder, [body = *body, app = c.app, key = std::move(*key)]() -> Reply {
    return value_or_error(body(app, key), availability_json);
  });
}

// Runs for minutes: answered from a thread of its own.
void download_model_cmd(const Call& c) {
  auto body = find_body(c, &CommandBodies::download_model);
  if (!body) return answer(c.responder, unavailable(c));
  // Kept out of engine_calls, where a download of minutes would hold up every engine command
  // queued after it.
  answer_from_thread(c.name, c.responder, [body = *body, app = c.app]() -> Reply {
    return value_or_error(body(app), string_json);
  });
}

// --- Text clean-up and AI formatting ------------------------------------

// Waits up to about 2 s for the local chat server: answered from a thread of
// its own so the shell's main loop keeps running.
void ai_status_cmd(const Call& c) {
  auto state = bind_state(c);
  if (!state) return answer(c.responder, fail(state.error()));
  auto body = find_body(c, &CommandBodies::ai_status);
  if (!body) return answer(c.responder, unavailable(c));
  // Also outside the engine queue, so a status request does not wait for a model to load. Only the
  // pointer to the state is copied.
  answer_from_thread(c.name, c.responder, [body = *body, state = *state]() -> Reply {
    return ai_status_json(body(*state));
  });
}

// --- The table ----------------------------------------------------------

struct Command {
  std::string_view name;
  // Each entry sets exactly one of run and start. handle_invoke tests start first and otherwise
  // calls run without a null check, so an entry with neither would call a null pointer.
  Reply (*run)(const Call&);                // answered before the dispatcher returns
  void (*start)(const Call&) = nullptr;     // answers later, from its own thread
};

// The size must equal the number of entries. Too small does not compile, but too large compiles
// and leaves entries with an empty name and no handler, which a call with an empty name would
// match.
constexpr std::array<Command, 31> kCommands = {{
    {"get_settings", get_settings_cmd},
    {"model_status", nullptr, model_status_cmd},
    {"download_model", nullptr, download_model_cmd},
    {"set_engine", nullptr, set_engine_cmd},
    {"set_language", nullptr, set_language_cmd},
    {"set_whisper_fast", nullptr, set_whisper_fast_cmd},
    {"set_groq_key", nullptr, set_groq_key_cmd},
    {"list_audio_devices", list_audio_devices_cmd},
    {"set_input_device", set_input_device_cmd},
    {"set_hotkey", set_hotkey_cmd},
    {"set_mute_hotkey", set_mute_hotkey_cmd},
    {"suspend_shortcuts", app_action_cmd<&CommandBodies::suspend_shortcuts>},
    {"resume_shortcuts", app_action_cmd<&CommandBodies::resume_shortcuts>},
    {"set_dictation_mode", set_dictation_mode_cmd},
    {"set_auto_stop", set_auto_stop_cmd},
    {"set_autostart", set_autostart_cmd},
    {"set_cleanup", set_cleanup_cmd},
    {"set_dictionary", set_dictionary_cmd},
    {"set_snippets", set_snippets_cmd},
    {"set_ai_format", set_ai_format_cmd},
    {"set_ai_provider", set_ai_provider_cmd},
    {"set_ollama_model", set_ollama_model_cmd},
    {"set_app_styles", set_app_styles_cmd},
    {"ai_status", nullptr, ai_status_cmd},
    {"permission_status", permission_status_cmd},
    {"open_privacy_settings", open_privacy_settings_cmd},
    {"open_guide", open_guide_cmd},
    {"save_bar_pos", nullptr, save_bar_pos_cmd},
    {"bar_mute", app_action_cmd<&CommandBodies::bar_mute>},
    {"bar_close", app_action_cmd<&CommandBodies::bar_close>},
    {"bar_insert_last", app_action_cmd<&CommandBodies::bar_insert_last>},
}};

// Filled from kCommands at compile time, so the names keep the table's order. Its size has to be
// changed along with that of kCommands: if smaller, the build fails on an index out of range; if
// larger, empty names are left at the end.
constexpr std::array<std::string_view, 31> kNames = [] {
  std::array<std::string_view, 31> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// Exact, case-sensitive match by linear scan. The pointer refers to the constant table and stays
// valid for the whole run.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

// The span views a constant array, so callers may keep it.
std::span<const std::string_view> command_names() { return kNames; }

void handle_invoke(App app, InvokeRequest request) {
  // Refers into the by-value request, which lives until this function returns and so covers the
  // handlers and the catch blocks.
  const Responder& responder = request.responder;
  try {
    const Command* command = find_command(request.command);
    if (command == nullptr) {
      // The name comes from the page and matched nothing, so it goes through shown_value before it
      // is put in the text.
      responder.reject(fmt::format("Command {} not found", shown_value(request.command)));
      return;
    }
    // Uses the table's name and not request.command: c.name is only a view, and the table's text
    // outlives the request, so it can be handed to work that finishes later.
    const Call call{app, command->name, request.payload, responder};
    if (command->start) {
      // No answer is given here, because the handler has the responder and sees to the reply
      // itself.
      command->start(call);
    } else {
      answer(responder, command->run(call));
    }
  } catch (const std::exception& e) {
    // Covers what is thrown on this thread, by binding or by a body run directly, so that the call
    // still gets an error reply. Work already handed to another thread does not pass through here.
    answer(responder, fail(e.what()));
  } catch (...) {
    answer(responder, fail(fmt::format("command {} failed", shown_value(request.command))));
  }
}

}  // namespace selvane::commands
