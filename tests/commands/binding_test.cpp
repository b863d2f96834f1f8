// Argument binding as the pages meet it: every command's named arguments,
// refused with the exact text and without running the body, or accepted and
// handed to the body typed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_harness.h"
#include "recording_bodies.h"

namespace selvane::commands::testing {
namespace {

// One call that must be refused, with the complete error text the page receives.
struct Refusal {
  std::string command;
  std::optional<std::string> payload;  // JSON text; none: a raw-bytes payload
  std::string text;
};

// googletest finds this by argument type and prints it with a failing case, which otherwise shows
// only its index.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.command << " " << r.payload.value_or("<bytes>"); }

class RefusedArguments : public ::testing::TestWithParam<Refusal> {};

// Each case gets a fresh Harness with recording bodies. After the call it checks the exact text
// and then that nothing else happened: no body logged, settings still at their defaults, no
// settings file, no autostart call.
TEST_P(RefusedArguments, RejectExactlyAndChangeNothing) {
  const Refusal& c = GetParam();
  Harness h;
  auto log = std::make_shared<BodyLog>();
  install_recording_bodies(h.bodies, log);

  // An empty optional selects the raw-bytes call; any other payload goes through as JSON text.
  const Answer a = c.payload ? h.call_text(c.command, *c.payload) : h.call_bytes(c.command);

  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), c.text);
  // A refusal must settle the call exactly once, not once for the bad argument and again later.
  EXPECT_EQ(a.times, 1);
  // The streamed part is evaluated only when the expectation fails, so front() is not reached on
  // an empty log.
  EXPECT_TRUE(log->lines().empty()) << "body ran: " << log->lines().front();
  EXPECT_EQ(h.settings(), Settings::defaults());
  EXPECT_FALSE(h.settings_file_exists());
  EXPECT_TRUE(h.autostart.calls.empty());
}

// The frame "invalid args `K` for command `C`: " and the two fixed details.
std::string missing(const std::string& c, const std::string& k) {
  // For set_engine and engine this gives "invalid args `engine` for command `set_engine`: command
  // set_engine missing required key engine".
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", k, c, c, k);
}
// k is the first key the command binds: for save_bar_pos that is x, and y is not mentioned.
std::string bytes(const std::string& c, const std::string& k) {
  return fmt::format(
      "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a bytes "
      "payload",
      k, c, c, k);
}
// The frame shared by every refusal whose detail varies. It also serves injected values, as in the
// test of the missing state below.
std::string bad(const std::string& c, const std::string& k, const std::string& detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", k, c, detail);
}

// Builds the whole table group by group, by the type each command expects. A new command with a
// named string, boolean or pair-list argument needs only its name, and its key where the group
// lists one, added to the matching loop.
std::vector<Refusal> refusals() {
  std::vector<Refusal> cases;
  // Commands taking one string.
  for (auto [c, k] : std::vector<std::pair<std::string, std::string>>{{"set_engine", "engine"},
                                                                      {"set_language", "language"},
                                                                      {"set_groq_key", "key"},
                                                                      {"set_hotkey", "hotkey"},
                                                                      {"set_mute_hotkey", "hotkey"},
                                                                      {"set_dictation_mode", "mode"},
                                                                      {"set_ai_provider", "provider"},
                                                                      {"set_ollama_model", "model"},
                                                                      {"open_privacy_settings", "pane"}}) {
    cases.push_back({c, "{}", missing(c, k)});
    cases.push_back({c, std::nullopt, bytes(c, k)});
    // The detail quotes scalars with their value, such as integer `7` or boolean `true`, but names
    // null, sequences and maps by kind alone.
    cases.push_back({c, "{\"" + k + "\": 7}", bad(c, k, "invalid type: integer `7`, expected a string")});
    // A null under the right key is a wrong type, not a missing key.
    cases.push_back({c, "{\"" + k + "\": null}", bad(c, k, "invalid type: null, expected a string")});
    cases.push_back({c, "{\"" + k + "\": [\"a\"]}", bad(c, k, "invalid type: sequence, expected a string")});
    cases.push_back({c, "{\"" + k + "\": {}}", bad(c, k, "invalid type: map, expected a string")});
    cases.push_back({c, "{\"" + k + "\": true}", bad(c, k, "invalid type: boolean `true`, expected a string")});
    // A key that differs only in letter case is a missing key.
    std::string upper = k;
    // "engine" becomes "Engine", for example.
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    // The value is a valid string, so the spelling of the key is the only possible cause of the
    // refusal.
    cases.push_back({c, "{\"" + upper + "\": \"x\"}", missing(c, k)});
  }
  // Commands taking one boolean.
  for (auto [c, k] : std::vector<std::pair<std::string, std::string>>{{"set_whisper_fast", "fast"},
                                                                      {"set_autostart", "enabled"},
                                                                      {"set_cleanup", "enabled"},
                                                                      {"set_ai_format", "enabled"}}) {
    cases.push_back({c, "{}", missing(c, k)});
    cases.push_back({c, std::nullopt, bytes(c, k)});
    // 1 and 0 are not converted to true and false, and neither is the string "true" below.
    cases.push_back({c, "{\"" + k + "\": 1}", bad(c, k, "invalid type: integer `1`, expected a boolean")});
    cases.push_back({c, "{\"" + k + "\": 0}", bad(c, k, "invalid type: integer `0`, expected a boolean")});
    // Strings are quoted in double quotes, where numbers and booleans get backticks.
    cases.push_back(
        {c, "{\"" + k + "\": \"true\"}", bad(c, k, "invalid type: string \"true\", expected a boolean")});
    cases.push_back({c, "{\"" + k + "\": null}", bad(c, k, "invalid type: null, expected a boolean")});
  }
  // set_auto_stop: any number, nothing else.
  {
    const std::string c = "set_auto_stop", k = "secs";
    cases.push_back({c, "{}", missing(c, k)});
    cases.push_back({c, std::nullopt, bytes(c, k)});
    // A number written as a string is not parsed.
    cases.push_back({c, R"({"secs": "3"})", bad(c, k, "invalid type: string \"3\", expected a 32-bit float")});
    cases.push_back({c, R"({"secs": null})", bad(c, k, "invalid type: null, expected a 32-bit float")});
    cases.push_back({c, R"({"secs": false})", bad(c, k, "invalid type: boolean `false`, expected a 32-bit float")});
    cases.push_back({c, R"({"secs": [2]})", bad(c, k, "invalid type: sequence, expected a 32-bit float")});
  }
  // save_bar_pos: two 32-bit integers, the first bad one reported.
  {
    const std::string c = "save_bar_pos";
    const std::string i32 = "a 32-bit signed integer";
    // Keys are bound in the order x, y, so with both absent only x is named.
    cases.push_back({c, "{}", missing(c, "x")});
    cases.push_back({c, R"({"y": 1})", missing(c, "x")});
    cases.push_back({c, R"({"x": 1})", missing(c, "y")});
    cases.push_back({c, std::nullopt, bytes(c, "x")});
    // A fraction is an "invalid type", while a whole number outside the range is an "invalid
    // value"; the two wordings must stay apart.
    cases.push_back({c, R"({"x": 10.5, "y": 0})", bad(c, "x", "invalid type: floating point `10.5`, expected " + i32)});
    // 2.0 counts as floating point although it is whole, and the text keeps the ".0".
    cases.push_back({c, R"({"x": 2.0, "y": 0})", bad(c, "x", "invalid type: floating point `2.0`, expected " + i32)});
    cases.push_back({c, R"({"x": 3000000000, "y": 0})", bad(c, "x", "invalid value: integer `3000000000`, expected " + i32)});
    // The limits are tested one step outside: 2147483648 is 2^31, one above the largest 32-bit
    // integer, and -2147483649 is one below the smallest.
    cases.push_back({c, R"({"x": 2147483648, "y": 0})", bad(c, "x", "invalid value: integer `2147483648`, expected " + i32)});
    cases.push_back({c, R"({"x": -2147483649, "y": 0})", bad(c, "x", "invalid value: integer `-2147483649`, expected " + i32)});
    // This is 2^64 - 1, which fits only an unsigned 64-bit integer; it must be printed as written,
    // not wrapped to -1. x is valid here, so binding gets as far as y.
    cases.push_back({c, R"({"x": 0, "y": 18446744073709551615})", bad(c, "y", "invalid value: integer `18446744073709551615`, expected " + i32)});
    cases.push_back({c, R"({"x": "3", "y": 0})", bad(c, "x", "invalid type: string \"3\", expected " + i32)});
    cases.push_back({c, R"({"x": 1, "y": null})", bad(c, "y", "invalid type: null, expected " + i32)});
    // Both values are bad, and the first one bound is reported.
    cases.push_back({c, R"({"x": true, "y": "a"})", bad(c, "x", "invalid type: boolean `true`, expected " + i32)});
  }
  // set_input_device: a string, null or nothing.
  {
    // There is no missing-key case in this group, because an absent name is accepted as none. A
    // bytes payload is still refused: it is not the same as leaving the name out.
    const std::string c = "set_input_device", k = "name";
    cases.push_back({c, std::nullopt, bytes(c, k)});
    cases.push_back({c, R"({"name": 5})", bad(c, k, "invalid type: integer `5`, expected a string or null")});
    cases.push_back({c, R"({"name": false})", bad(c, k, "invalid type: boolean `false`, expected a string or null")});
    cases.push_back({c, R"({"name": ["USB"]})", bad(c, k, "invalid type: sequence, expected a string or null")});
  }
  // The three pair lists.
  for (const std::string c : {"set_dictionary", "set_snippets", "set_app_styles"}) {
    const std::string k = "pairs";
    const std::string pair = "a pair of two strings";
    cases.push_back({c, "{}", missing(c, k)});
    cases.push_back({c, std::nullopt, bytes(c, k)});
    // Errors are worded for the level where they occur: the list, a pair within it, or one string
    // within a pair. Here the pair has the wrong length, 1 instead of 2.
    cases.push_back({c, R"({"pairs": [["a"]]})", bad(c, k, "invalid length 1, expected " + pair)});
    cases.push_back({c, R"({"pairs": [["a", "b", "c"]]})", bad(c, k, "invalid length 3, expected " + pair)});
    // The first pair is valid, so every pair is checked and one bad one refuses the whole list.
    cases.push_back({c, R"({"pairs": [["a", "b"], []]})", bad(c, k, "invalid length 0, expected " + pair)});
    // The pair has the right length, so the detail speaks of the element and expects just a
    // string.
    cases.push_back({c, R"({"pairs": [["a", 1]]})", bad(c, k, "invalid type: integer `1`, expected a string")});
    cases.push_back({c, R"({"pairs": [[null, "b"]]})", bad(c, k, "invalid type: null, expected a string")});
    // A two-letter string is not split into a pair.
    cases.push_back({c, R"({"pairs": ["ab"]})", bad(c, k, "invalid type: string \"ab\", expected " + pair)});
    cases.push_back({c, R"({"pairs": [{"a": "b"}]})", bad(c, k, "invalid type: map, expected " + pair)});
    // An object is not read as a list of key and value pairs, even though its members would fit.
    cases.push_back({c, R"({"pairs": {"a": "b"}})", bad(c, k, "invalid type: map, expected a list of pairs of two strings")});
    cases.push_back({c, R"({"pairs": null})", bad(c, k, "invalid type: null, expected a list of pairs of two strings")});
    cases.push_back({c, R"({"pairs": "a,b"})", bad(c, k, "invalid type: string \"a,b\", expected a list of pairs of two strings")});
  }
  // A payload that is not an object has no members.
  cases.push_back({"set_cleanup", "[true]", missing("set_cleanup", "enabled")});
  // The payload is a JSON string that happens to equal the key's name; it still has no members.
  cases.push_back({"set_engine", "\"engine\"", missing("set_engine", "engine")});
  cases.push_back({"save_bar_pos", "null", missing("save_bar_pos", "x")});
  return cases;
}

// No name generator is given, so the cases are numbered by position, and inserting one shifts the
// numbers after it.
INSTANTIATE_TEST_SUITE_P(AllCommands, RefusedArguments, ::testing::ValuesIn(refusals()));

// Accepted arguments reach the body typed, extra keys ignored (also "app"
// and "state", which are always injected).
struct Accepted {
  // A call that must succeed, followed by the one log line and the reply it must produce.
  std::string command;
  std::string payload;
  // The log line shows how the argument arrived: "(none)" for an absent optional, "()" for an
  // empty string or for no arguments.
  std::string body_call;
  // Compared as text, so the order of the keys and the escaping in the reply count too.
  std::string reply;
};

void PrintTo(const Accepted& a, std::ostream* os) { *os << a.command << " " << a.payload; }

class AcceptedArguments : public ::testing::TestWithParam<Accepted> {};

// Uses the same setup as the refused cases, but here the log must hold exactly one line, so a body
// that ran twice would fail as well.
TEST_P(AcceptedArguments, ReachTheBodyTyped) {
  const Accepted& c = GetParam();
  Harness h;
  auto log = std::make_shared<BodyLog>();
  install_recording_bodies(h.bodies, log);

  const Answer a = h.call_text(c.command, c.payload);

  EXPECT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.json, c.reply);
  EXPECT_EQ(log->lines(), std::vector<std::string>{c.body_call});
}

// An absent name and a null one both arrive as none, while an empty hotkey stays an empty string.
// The mistyped "Name": 5 is ignored because its case differs from name, and the blanks around "
// Whisper " reach the body untouched. model_status accepts "engine": 5 because it binds no such
// argument.
INSTANTIATE_TEST_SUITE_P(
    NeighbourCommands, AcceptedArguments,
    ::testing::Values(
        Accepted{"set_engine", R"({"engine": " Whisper ", "app": 1, "state": 2})", "set_engine( Whisper )",
                 R"({"effective":"whisper","engine":" Whisper ","exists":false,"loaded":false})"},
        Accepted{"set_language", R"({"language": "de", "extra": [1]})", "set_language(de)", R"({"exists":true})"},
        Accepted{"set_whisper_fast", R"({"fast": true})", "set_whisper_fast(true)", R"({"exists":false})"},
        Accepted{"set_groq_key", R"({"key": ""})", "set_groq_key()", R"({"exists":true})"},
        Accepted{"set_input_device", R"({})", "set_input_device(none)", "null"},
        Accepted{"set_input_device", R"({"name": null})", "set_input_device(none)", "null"},
        Accepted{"set_input_device", R"({"name": "USB Mic", "Name": 5})", "set_input_device(\"USB Mic\")", "null"},
        Accepted{"set_hotkey", R"({"hotkey": "Ctrl+Shift+KeyM"})", "set_hotkey(Ctrl+Shift+KeyM)", "null"},
        Accepted{"set_mute_hotkey", R"({"hotkey": ""})", "set_mute_hotkey()", "null"},
        Accepted{"model_status", R"({"engine": 5})", "model_status()",
                 R"({"effective":"parakeet","engine":"auto","exists":true,"loaded":false})"},
        Accepted{"list_audio_devices", "[1, 2]", "list_audio_devices()", R"(["Built-in \"Analog\"","USB Mic"])"},
        Accepted{"open_guide", "\"guide\"", "open_guide()", "null"},
        Accepted{"suspend_shortcuts", "{}", "suspend_shortcuts()", "null"},
        Accepted{"resume_shortcuts", "{}", "resume_shortcuts()", "null"},
        Accepted{"bar_mute", "{}", "bar_mute()", "null"},
        Accepted{"bar_close", "{}", "bar_close()", "null"},
        Accepted{"bar_insert_last", "{}", "bar_insert_last()", "null"},
        Accepted{"download_model", R"({"engine": "whisper"})", "download_model()", "\"already downloaded\""},
        Accepted{"ai_status", "null", "ai_status()", R"({"groq_key":true,"ollama":false})"}));

// The commands without named arguments never look at the payload: raw bytes
// and odd JSON get the same answer as an empty object.
class ArgumentFreeCommands : public ::testing::TestWithParam<std::string> {};

// The first call, made without a payload, sets the reference; each odd payload must then give the
// same JSON on the same harness.
TEST_P(ArgumentFreeCommands, AnswerTheSameWhateverThePayload) {
  const std::string& command = GetParam();
  Harness h;
  auto log = std::make_shared<BodyLog>();
  install_recording_bodies(h.bodies, log);
  const Answer reference = h.call(command);
  ASSERT_TRUE(reference.ok) << reference.error();

  // Covers null, an object that uses the injected names state and app, an array and a plain
  // string.
  for (const auto& payload : {nlohmann::json(nullptr), nlohmann::json::parse(R"({"state": 1, "app": 2, "x": [3]})"),
                              nlohmann::json::array({1, 2}), nlohmann::json("text")}) {
    const Answer a = h.call(command, payload);
    EXPECT_TRUE(a.ok) << payload.dump();
    EXPECT_EQ(a.json, reference.json) << payload.dump();
  }
  // Raw bytes go in through start and wait. 0xff never occurs in UTF-8, so this payload could not
  // be parsed as JSON text either.
  h.start(command, RawBytes{0xff, 0x00});
  const Answer a = h.wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, reference.json);
}

// The list is kept by hand: a new command without named arguments has to be added here to be
// covered.
INSTANTIATE_TEST_SUITE_P(AllOfThem, ArgumentFreeCommands,
                         ::testing::Values("get_settings", "model_status", "download_model", "list_audio_devices",
                                           "suspend_shortcuts", "resume_shortcuts", "ai_status",
                                           "permission_status", "open_guide", "bar_mute", "bar_close",
                                           "bar_insert_last"));

// The arguments are checked before anything else: a command whose body is
// not there yet still refuses a bad argument with the binding text.
TEST(Binding, ComesBeforeTheBodyIsLookedFor) {
  Harness h;
  // With no bodies to find, a binding that ran after the lookup would answer with some other error
  // than the two below.
  h.app.bodies = nullptr;
  // Called without a payload, the command behaves as if given an empty object.
  EXPECT_EQ(h.call("set_engine").error(), missing("set_engine", "engine"));
  EXPECT_EQ(h.call_text("set_input_device", R"({"name": 1})").error(),
            bad("set_input_device", "name", "invalid type: integer `1`, expected a string or null"));
}

// A string argument is taken unchanged: blanks, case, escapes and non-ASCII.
TEST(Binding, StringsArriveUnchanged) {
  Harness h;
  auto log = std::make_shared<BodyLog>();
  install_recording_bodies(h.bodies, log);
  // Holds blanks at both ends, a non-ASCII letter, a tab, a quote and a backslash, so trimming or
  // a wrong unescape would show in the log.
  const std::string hotkey = " Ctrl+\u00e9\t\"\\ ";
  ASSERT_TRUE(h.call("set_hotkey", {{"hotkey", hotkey}}).ok);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"set_hotkey(" + hotkey + ")"});
}

// The shared state is looked up on every call that takes it.
TEST(Binding, MissingSharedStateIsNamed) {
  Harness h;
  auto log = std::make_shared<BodyLog>();
  install_recording_bodies(h.bodies, log);
  // Cleared after the bodies are installed, so the state is the one thing the calls lack.
  h.app.state = nullptr;
  for (const std::string command : {"get_settings", "model_status", "set_cleanup", "save_bar_pos", "ai_status"}) {
    // One payload serves all five commands: it carries enabled for set_cleanup and x and y for
    // save_bar_pos, so their named arguments bind and only the state can fail. The others ignore
    // the extra keys.
    const Answer a = h.call(command, {{"enabled", true}, {"x", 1}, {"y", 2}});
    // The missing state is reported in the same frame as a bad argument, under the key "state".
    EXPECT_EQ(a.error(), bad(command, "state", "the application state is not registered"));
  }
  // None of the five bodies may run without the state.
  EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace selvane::commands::testing
