// The Settings record, the strict reader and the two writers.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "../support/comma_locale.h"

namespace selvane {
namespace {

// The reader and the writers give the same results under every locale: GTK
// sets the user's, and a decimal comma must not change a number.
class SettingsReader : public testing::UnderLocale {};
// A writer that took the decimal separator from the locale would put 2,0 where the text needs 2.0,
// and JSON would read the comma as the end of the value.
class SettingsWriter : public testing::UnderLocale {};
// Runs each test of the suite once per value, with "C" as the baseline. A TEST_P without an
// instantiation has no parameter to run with, so a new suite needs its own line here.
INSTANTIATE_TEST_SUITE_P(Locales, SettingsReader, ::testing::Values("C", testing::kCommaLocale),
                         testing::locale_test_name);
INSTANTIATE_TEST_SUITE_P(Locales, SettingsWriter, ::testing::Values("C", testing::kCommaLocale),
                         testing::locale_test_name);

// settings.json for the defaults, byte for byte (no final line break).
const std::string kGoldenDefaults = R"({
  "hotkey": "Ctrl+Shift+M",
  "mute_hotkey": "Ctrl+M",
  "autostart": false,
  "dictation_mode": "toggle",
  "input_device": null,
  "language": "en",
  "engine": "auto",
  "cleanup": true,
  "bar_x": null,
  "bar_y": null,
  "dictionary": [
    [
      "selvain",
      "Selvane"
    ]
  ],
  "snippets": [
    [
      "sign off",
      "Best,\\nAlex"
    ],
    [
      "my email",
      "alex@example.com"
    ]
  ],
  "auto_stop_silence_secs": 2.0,
  "whisper_fast": false,
  "ai_format": false,
  "ai_provider": "ollama",
  "ollama_model": "llama3.2:3b",
  "app_styles": [
    [
      "outlook",
      "email"
    ],
    [
      "olk",
      "email"
    ],
    [
      "thunderbird",
      "email"
    ],
    [
      "gmail",
      "email"
    ],
    [
      "whatsapp",
      "chat"
    ],
    [
      "slack",
      "chat"
    ],
    [
      "telegram",
      "chat"
    ],
    [
      "teams",
      "chat"
    ],
    [
      "discord",
      "chat"
    ],
    [
      "winword",
      "document"
    ],
    [
      "notion",
      "document"
    ],
    [
      "obsidian",
      "document"
    ],
    [
      "code",
      "code"
    ],
    [
      "devenv",
      "code"
    ],
    [
      "jira",
      "ticket"
    ]
  ]
})";

// The same record and key order as kGoldenDefaults, with no white space outside strings. The
// compiler joins the adjacent raw literals into one string, so the breaks between them add no
// character. In a raw literal the two backslashes before n are both part of the text: they are the
// JSON escape of one backslash, followed by a plain n.
const std::string kGoldenReply =
    R"({"hotkey":"Ctrl+Shift+M","mute_hotkey":"Ctrl+M","autostart":false,"dictation_mode":"toggle",)"
    R"("input_device":null,"language":"en","engine":"auto","cleanup":true,"bar_x":null,"bar_y":null,)"
    R"("dictionary":[["selvain","Selvane"]],"snippets":[["sign off","Best,\\nAlex"],["my email","alex@example.com"]],)"
    R"("auto_stop_silence_secs":2.0,"whisper_fast":false,"ai_format":false,"ai_provider":"ollama",)"
    R"("ollama_model":"llama3.2:3b","app_styles":[["outlook","email"],["olk","email"],["thunderbird","email"],)"
    R"(["gmail","email"],["whatsapp","chat"],["slack","chat"],["telegram","chat"],["teams","chat"],)"
    R"(["discord","chat"],["winword","document"],["notion","document"],["obsidian","document"],)"
    R"(["code","code"],["devenv","code"],["jira","ticket"]]})";

// Looks at the record itself, without the reader or a writer, so a wrong default is reported by
// field. It also covers groq_api_key, which the golden texts cannot show because it is not
// written.
TEST(SettingsDefaults, Values) {
  const Settings d = Settings::defaults();
  EXPECT_EQ(d.hotkey, "Ctrl+Shift+M");
  EXPECT_EQ(d.mute_hotkey, "Ctrl+M");
  EXPECT_FALSE(d.autostart);
  EXPECT_EQ(d.dictation_mode, "toggle");
  // No value and an empty string are different states of this field: the first is written as null,
  // the second as "".
  EXPECT_FALSE(d.input_device.has_value());
  EXPECT_EQ(d.language, "en");
  EXPECT_EQ(d.engine, "auto");
  EXPECT_TRUE(d.cleanup);
  EXPECT_FALSE(d.bar_x.has_value());
  EXPECT_FALSE(d.bar_y.has_value());
  EXPECT_EQ(d.dictionary, (PairList{{"selvain", "Selvane"}}));
  EXPECT_EQ(d.groq_api_key, "");
  // Asserted rather than expected, because the next lines index into the list and must not run on
  // a shorter one.
  ASSERT_EQ(d.snippets.size(), 2u);
  EXPECT_EQ(d.snippets[0].first, "sign off");
  // Put together from pieces to make plain that the value holds a backslash and the letter n, two
  // characters, and no line feed.
  EXPECT_EQ(d.snippets[0].second, std::string("Best,") + '\\' + 'n' + "Alex");
  EXPECT_EQ(d.snippets[1], (std::pair<std::string, std::string>{"my email", "alex@example.com"}));
  EXPECT_EQ(d.auto_stop_silence_secs, 2.0f);
  EXPECT_FALSE(d.whisper_fast);
  EXPECT_FALSE(d.ai_format);
  EXPECT_EQ(d.ai_provider, "ollama");
  EXPECT_EQ(d.ollama_model, "llama3.2:3b");
  // Stops the test on a wrong size, since front() and back() are undefined on an empty list.
  ASSERT_EQ(d.app_styles.size(), 15u);
  EXPECT_EQ(d.app_styles.front(), (std::pair<std::string, std::string>{"outlook", "email"}));
  EXPECT_EQ(d.app_styles.back(), (std::pair<std::string, std::string>{"jira", "ticket"}));
}

// Compares the whole text, so key order, indentation and number form all count. A changed default
// needs both golden texts changed with it; a new written field also affects the key count of 18
// and the array-form rows of the reader tests.
TEST_P(SettingsWriter, DefaultsMatchTheGoldenTextByteForByte) {
  EXPECT_EQ(serialize_settings(Settings::defaults()), kGoldenDefaults);
}

TEST_P(SettingsWriter, ReplyOfTheDefaultsIsCompact) {
  const std::string reply = serialize_settings_compact(Settings::defaults());
  EXPECT_EQ(reply, kGoldenReply);
  // With start position 0, rfind can match only at index 0, which makes this a check of how the
  // text begins.
  EXPECT_EQ(reply.rfind(R"({"hotkey":"Ctrl+Shift+M","mute_hotkey":"Ctrl+M","autostart":false,)"
                        R"("dictation_mode":"toggle","input_device":null,)",
                        0),
            0u);
  EXPECT_NE(reply.find(R"("app_styles":[["outlook","email"],["olk","email"],["thunderbird","email"])"),
            std::string::npos);
}

// Looks for the field name as well as the value, so an empty or null groq_api_key entry would fail
// just as the key itself would.
TEST_P(SettingsWriter, NeverWritesTheCloudKey) {
  Settings s = Settings::defaults();
  s.groq_api_key = "gsk_secret_value_123";
  // The braced list copies both strings into an array that lives until the loop ends, so the
  // reference stays valid in the body.
  for (const std::string& text : {serialize_settings(s), serialize_settings_compact(s)}) {
    EXPECT_EQ(text.find("groq_api_key"), std::string::npos);
    EXPECT_EQ(text.find("gsk_secret_value_123"), std::string::npos);
  }
  // Equality with the golden text shows that a set key changes nothing in the pretty form.
  EXPECT_EQ(serialize_settings(s), kGoldenDefaults);
}

// The array form of the reader takes nineteen elements; the writers leave out groq_api_key, which
// makes eighteen keys here.
TEST_P(SettingsWriter, DefaultsHaveEighteenKeysHotkeyFirstAppStylesLast) {
  const std::string text = serialize_settings(Settings::defaults());
  // A top-level key is the only thing that follows a line feed and exactly two spaces with a
  // quote: strings in lists are indented deeper, and a closing bracket has no quote. Line feeds
  // inside strings are escaped and cannot match. Stepping pos past each match keeps find from
  // returning the same one again.
  int keys = 0;
  size_t pos = 0;
  while ((pos = text.find("\n  \"", pos)) != std::string::npos) ++keys, ++pos;
  EXPECT_EQ(keys, 18);
  EXPECT_EQ(text.rfind("{\n  \"hotkey\": ", 0), 0u);
  EXPECT_NE(text.find("\n  \"app_styles\": ["), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"auto_stop_silence_secs\": 2.0,"), std::string::npos);
}

// Sets the forms the defaults do not show, then checks them with the comma and line break that
// follow, so that a longer number or trailing text would not pass.
TEST_P(SettingsWriter, ValueForms) {
  Settings s = Settings::defaults();
  s.input_device = "";
  s.bar_x = -40;
  // The largest 32-bit signed value, which the reader still takes; one more is a row in
  // RejectedTexts.
  s.bar_y = 2147483647;
  s.dictionary.clear();
  s.auto_stop_silence_secs = 0.0f;
  s.hotkey = "tab\there \"q\" \x01";
  const std::string text = serialize_settings(s);
  EXPECT_NE(text.find("\"input_device\": \"\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"bar_x\": -40,\n"), std::string::npos);
  EXPECT_NE(text.find("\"bar_y\": 2147483647,\n"), std::string::npos);
  // Even in the pretty form an empty list stays on one line, without a break between its brackets.
  EXPECT_NE(text.find("\"dictionary\": [],\n"), std::string::npos);
  // A whole float keeps its ".0", as 2.0 does in the golden text.
  EXPECT_NE(text.find("\"auto_stop_silence_secs\": 0.0,\n"), std::string::npos);
  EXPECT_NE(text.find(R"("hotkey": "tab\there \"q\" \u0001",)"), std::string::npos);
  const std::string reply = serialize_settings_compact(s);
  EXPECT_NE(reply.find(R"("dictionary":[],"snippets")"), std::string::npos);
  EXPECT_NE(reply.find(R"("bar_x":-40,"bar_y":2147483647,)"), std::string::npos);
  // The two positions agree only if no line feed stands before the first space.
  EXPECT_EQ(reply.find_first_of("\n "), reply.find(' '));  // only spaces inside strings
}

// JSON has no form for infinity or NaN, so the writer puts null in their place. The reader does
// not take that null back for this field.
TEST_P(SettingsWriter, NonFiniteFloatIsNull) {
  Settings s = Settings::defaults();
  s.auto_stop_silence_secs = INFINITY;
  EXPECT_NE(serialize_settings(s).find("\"auto_stop_silence_secs\": null,"), std::string::npos);
}

// ---------------------------------------------------------------- reader

Settings with(auto change) {
  // Starting from the defaults matches the reader, which leaves a field at its default when the
  // text does not name it. A row therefore lists only what differs, while the comparison still
  // covers the whole record.
  Settings s = Settings::defaults();
  change(s);
  return s;
}

// A text the reader must accept, with the complete record it must give. The name identifies the
// row in a failure message.
struct ReadCase {
  const char* name;
  std::string text;
  Settings expected;
};

// Covers both top-level forms. In an object, keys match by exact spelling after escapes are
// decoded, and unknown ones are skipped with their values. In an array, elements fill the fields
// by position and a short array leaves the rest at their defaults; the 1e400 in the beyond-double
// row is the fourteenth element, so it lands in auto_stop_silence_secs. A key repeated inside a
// skipped value is allowed, unlike a repeated known key.
TEST_P(SettingsReader, AcceptedTexts) {
  // Out-of-range floats are settled by the size of the whole number, not by the exponent alone.
  // 0.00001e44 is 1e39, above FLT_MAX of about 3.4e38, so it gives FLT_MAX; 123456789.5e-60 is
  // about 1.2e-52, below the smallest float of about 1.4e-45, so it gives zero. The rows with
  // twenty-digit exponents need the same outcome although such an exponent does not fit a 64-bit
  // integer.
  const ReadCase cases[] = {
      {"golden defaults", kGoldenDefaults, Settings::defaults()},
      {"compact reply", kGoldenReply, Settings::defaults()},
      {"empty object", "{}", Settings::defaults()},
      {"empty array", "[]", Settings::defaults()},
      {"only hotkey", R"({"hotkey":"Alt+KeyX"})", with([](Settings& s) { s.hotkey = "Alt+KeyX"; })},
      {"white space around", " \t\r\n{ \"hotkey\" : \"A\" } \n\t\r ",
       with([](Settings& s) { s.hotkey = "A"; })},
      {"other letter case ignored", R"({"Hotkey":"X"})", Settings::defaults()},
      {"unknown keys skipped", R"({"zzz":{"a":[1,2.5e3,true,null,{"b":"c","b":"d"}]},"hotkey":"Y","yyy":-0})",
       with([](Settings& s) { s.hotkey = "Y"; })},
      {"bar_x negative", R"({"bar_x":-40})", with([](Settings& s) { s.bar_x = -40; })},
      {"bar range ends", R"({"bar_x":-2147483648,"bar_y":2147483647})",
       with([](Settings& s) { s.bar_x = INT32_MIN, s.bar_y = INT32_MAX; })},
      {"bar null", R"({"bar_x":null,"bar_y":null})", Settings::defaults()},
      {"bar minus zero", R"({"bar_x":-0})", with([](Settings& s) { s.bar_x = 0; })},
      {"auto stop whole", R"({"auto_stop_silence_secs":3})",
       with([](Settings& s) { s.auto_stop_silence_secs = 3.0f; })},
      {"auto stop fraction", R"({"auto_stop_silence_secs":0.1})",
       with([](Settings& s) { s.auto_stop_silence_secs = 0.1f; })},
      {"auto stop exponent", R"({"auto_stop_silence_secs":15E-1})",
       with([](Settings& s) { s.auto_stop_silence_secs = 1.5f; })},
      {"auto stop negative", R"({"auto_stop_silence_secs":-1})",
       with([](Settings& s) { s.auto_stop_silence_secs = -1.0f; })},
      {"auto stop largest float", R"({"auto_stop_silence_secs":3.4028235e38})",
       with([](Settings& s) { s.auto_stop_silence_secs = FLT_MAX; })},
      // Beyond the float range: the nearest finite value, the rest stands.
      {"auto stop too large for f32", R"({"auto_stop_silence_secs":1e39,"hotkey":"Alt+KeyX"})",
       with([](Settings& s) { s.auto_stop_silence_secs = FLT_MAX, s.hotkey = "Alt+KeyX"; })},
      {"auto stop just too large", R"({"auto_stop_silence_secs":3.4028236e38})",
       with([](Settings& s) { s.auto_stop_silence_secs = FLT_MAX; })},
      {"auto stop negative huge", R"({"language":"de","auto_stop_silence_secs":-1e300})",
       with([](Settings& s) { s.auto_stop_silence_secs = -FLT_MAX, s.language = "de"; })},
      {"auto stop beyond double", R"(["A","B",true,"toggle",null,"en","auto",true,null,null,[],"",[],1e400])",
       with([](Settings& s) { s.hotkey = "A", s.mute_hotkey = "B", s.autostart = true, s.dictionary.clear(),
                              s.snippets.clear(), s.auto_stop_silence_secs = FLT_MAX; })},
      {"auto stop underflow to zero", R"({"auto_stop_silence_secs":1e-60})",
       with([](Settings& s) { s.auto_stop_silence_secs = 0.0f; })},
      // Out of range with a fraction: the size is judged from all the digits.
      {"auto stop fraction underflow", R"({"auto_stop_silence_secs":1.5e-50})",
       with([](Settings& s) { s.auto_stop_silence_secs = 0.0f; })},
      {"auto stop small mantissa overflow", R"({"auto_stop_silence_secs":0.5e40})",
       with([](Settings& s) { s.auto_stop_silence_secs = FLT_MAX; })},
      {"auto stop long mantissa underflow", R"({"auto_stop_silence_secs":123456789.5e-60})",
       with([](Settings& s) { s.auto_stop_silence_secs = 0.0f; })},
      {"auto stop zeros then overflow", R"({"auto_stop_silence_secs":0.00001e44})",
       with([](Settings& s) { s.auto_stop_silence_secs = FLT_MAX; })},
      {"auto stop negative fraction underflow", R"({"auto_stop_silence_secs":-2.5E-60})",
       with([](Settings& s) { s.auto_stop_silence_secs = -0.0f; })},
      {"auto stop huge exponent", R"({"auto_stop_silence_secs":0.1e99999999999999999999})",
       with([](Settings& s) { s.auto_stop_silence_secs = FLT_MAX; })},
      {"auto stop tiny exponent", R"({"auto_stop_silence_secs":10e-99999999999999999999})",
       with([](Settings& s) { s.auto_stop_silence_secs = 0.0f; })},
      {"auto stop long digits", R"({"auto_stop_silence_secs":2.00000000000000000000000000001})",
       with([](Settings& s) { s.auto_stop_silence_secs = 2.0f; })},
      {"input device empty", R"({"input_device":""})", with([](Settings& s) { s.input_device = ""; })},
      {"input device null", R"({"input_device":null})", Settings::defaults()},
      {"input device name", R"({"input_device":"USB Mic"})",
       with([](Settings& s) { s.input_device = "USB Mic"; })},
      {"dictionary empty", R"({"dictionary":[]})", with([](Settings& s) { s.dictionary.clear(); })},
      {"pairs", R"({"snippets":[["a","b"],["a","c"]]})",
       with([](Settings& s) { s.snippets = {{"a", "b"}, {"a", "c"}}; })},
      {"escapes decoded", R"({"hotkey":"\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83c\udf99"})",
       with([](Settings& s) { s.hotkey = "\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x99"; })},
      {"escaped key name", R"({"hotke\u0079":"Z"})", with([](Settings& s) { s.hotkey = "Z"; })},
      {"raw UTF-8", "{\"language\":\"fran\xc3\xa7" "ais\"}",
       with([](Settings& s) { s.language = "fran\xc3\xa7" "ais"; })},
      {"cloud key read", R"({"groq_api_key":"gsk_1"})", with([](Settings& s) { s.groq_api_key = "gsk_1"; })},
      {"booleans", R"({"autostart":true,"cleanup":false,"whisper_fast":true,"ai_format":true})",
       with([](Settings& s) { s.autostart = true, s.cleanup = false, s.whisper_fast = true, s.ai_format = true; })},
      {"array form partial", R"(["A","B",true])",
       with([](Settings& s) { s.hotkey = "A", s.mute_hotkey = "B", s.autostart = true; })},
      {"array form nineteen",
       R"(["h","m",false,"continuous",null,"de","whisper",false,1,2,[],"k",[],0.5,true,true,"groq","m2",[]])",
       with([](Settings& s) {
         // Every field that differs from the defaults is set here. autostart and input_device are
         // absent because the third and fifth elements, false and null, equal their defaults. The
         // "k" in twelfth place is the cloud key: it has a position in the array form although no
         // writer puts it out.
         s.hotkey = "h", s.mute_hotkey = "m", s.dictation_mode = "continuous", s.language = "de";
         s.engine = "whisper", s.cleanup = false, s.bar_x = 1, s.bar_y = 2, s.dictionary.clear();
         s.groq_api_key = "k", s.snippets.clear(), s.auto_stop_silence_secs = 0.5f;
         s.whisper_fast = true, s.ai_format = true, s.ai_provider = "groq", s.ollama_model = "m2";
         s.app_styles.clear();
       })},
  };
  for (const auto& c : cases) {
    auto r = deserialize_settings(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a record.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    // Prints the float as well, since many of the rows differ from the defaults in that field
    // alone.
    EXPECT_EQ(*r, c.expected) << c.name << " (auto_stop_silence_secs read as " << r->auto_stop_silence_secs << ")";
  }
}

// Has no expected record: a refused text gives an error and none of the fields read before the
// faulty place.
struct RejectCase {
  const char* name;
  std::string text;
};

// Each row must be refused as a whole. The bar fields take integer form only, so 12.0 and 1e2 fail
// although their values are whole, and 2147483648 and -2147483649, one past each end of the 32-bit
// range, are errors where an oversized float would be brought to the nearest finite value. Null is
// taken for bar_x, bar_y and input_device, which can be without a value, and refused for the
// strings, booleans, lists and the float tried here.
TEST_P(SettingsReader, RejectedTexts) {
  const RejectCase cases[] = {
      {"empty", ""},
      {"only white space", " \n "},
      {"not JSON", "hello"},
      {"byte-order mark", "\xef\xbb\xbf{}"},
      {"not UTF-8", "{\"hotkey\":\"\xff\"}"},
      {"not UTF-8 in skipped key", "{\"x\xc0\x80\":1}"},
      {"top-level string", R"("x")"},
      {"top-level number", "1"},
      {"top-level null", "null"},
      {"top-level true", "true"},
      {"duplicate key", R"({"hotkey":"A","hotkey":"A"})"},
      {"duplicate key via escape", R"({"hotkey":"A","hotke\u0079":"B"})"},
      {"bar_x fraction", R"({"bar_x":12.5})"},
      {"bar_x exponent", R"({"bar_x":1e2})"},
      {"bar_x whole with point", R"({"bar_x":12.0})"},
      {"bar_x above range", R"({"bar_x":2147483648})"},
      {"bar_y below range", R"({"bar_y":-2147483649})"},
      {"bar_x huge", R"({"bar_x":99999999999999999999999})"},
      {"bar_x string", R"({"bar_x":"1"})"},
      {"bar_x bool", R"({"bar_x":true})"},
      {"auto stop null", R"({"auto_stop_silence_secs":null})"},
      {"auto stop string", R"({"auto_stop_silence_secs":"2"})"},
      {"string null", R"({"hotkey":null})"},
      {"string number", R"({"hotkey":1})"},
      {"string array", R"({"language":["en"]})"},
      {"bool null", R"({"autostart":null})"},
      {"bool number", R"({"cleanup":1})"},
      {"bool string", R"({"cleanup":"true"})"},
      {"input device number", R"({"input_device":0})"},
      {"pair of one", R"({"dictionary":[["a"]]})"},
      {"pair of three", R"({"dictionary":[["a","b","c"]]})"},
      {"pair empty", R"({"dictionary":[[]]})"},
      {"pair non-string", R"({"dictionary":[["a",1]]})"},
      {"pair list null", R"({"dictionary":null})"},
      {"pair list object", R"({"dictionary":{"a":"b"}})"},
      {"pair as string", R"({"snippets":["ab"]})"},
      {"pair null element", R"({"app_styles":[null]})"},
      {"trailing text", R"({} x)"},
      {"two objects", R"({}{})"},
      {"trailing comma object", R"({"hotkey":"A",})"},
      {"trailing comma array", R"({"dictionary":[["a","b"],]})"},
      {"missing colon", R"({"hotkey" "A"})"},
      {"single quotes", R"({'hotkey':'A'})"},
      {"unquoted key", R"({hotkey:"A"})"},
      {"comment", "{/* c */}"},
      {"unclosed object", R"({"hotkey":"A")"},
      {"unclosed string", R"({"hotkey":"A})"},
      {"raw control char in string", "{\"hotkey\":\"a\tb\"}"},
      {"bad escape", R"({"hotkey":"\x"})"},
      {"short unicode escape", R"({"hotkey":"\u12"})"},
      {"lone high surrogate", R"({"hotkey":"\ud83c"})"},
      {"lone low surrogate", R"({"hotkey":"\udf99"})"},
      {"high then non-low", R"({"hotkey":"\ud83c\u0041"})"},
      {"leading zero", R"({"auto_stop_silence_secs":02})"},
      {"leading plus", R"({"auto_stop_silence_secs":+2})"},
      {"bare point", R"({"auto_stop_silence_secs":2.})"},
      {"point first", R"({"auto_stop_silence_secs":.5})"},
      {"empty exponent", R"({"auto_stop_silence_secs":1e})"},
      {"NaN", R"({"auto_stop_silence_secs":NaN})"},
      {"Infinity", R"({"auto_stop_silence_secs":Infinity})"},
      {"bad skipped value", R"({"zzz":tru})"},
      {"bad skipped number", R"({"zzz":-})"},
      {"skipped too deep", "{\"zzz\":" + std::string(200, '[') + std::string(200, ']') + "}"},
      {"array form twentieth",
       R"(["h","m",false,"toggle",null,"en","auto",true,null,null,[],"",[],2.0,false,false,"ollama","x",[],1])"},
      {"array form wrong type", R"([1])"},
      {"array form trailing comma", R"(["a",])"},
      {"capital literal", R"({"autostart":True})"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_settings(c.text);
    // Does not stop the loop, so one run reports every row that was wrongly accepted.
    EXPECT_FALSE(r.has_value()) << c.name;
    // error() may be read only when there is no value, and the check above lets execution go on in
    // either case.
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << c.name;
    }
  }
}

// Follows the text through both layers of escaping: the value has one backslash before n, the
// writer doubles it in the file, and the reader must turn the pair back into one backslash without
// then taking it and the n for a line feed.
TEST_P(SettingsReader, SignOffSnippetKeepsBackslashN) {
  const std::string text = serialize_settings(Settings::defaults());
  EXPECT_NE(text.find(R"("Best,\\nAlex")"), std::string::npos);
  auto r = deserialize_settings(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->snippets[0].second, "Best,\\nAlex");
  // Five characters for "Best,", two for the backslash and n, four for "Alex"; a decoded line feed
  // would make it 10.
  EXPECT_EQ(r->snippets[0].second.size(), 11u);
}

// Fills the fields with awkward values and reads them back from both written forms, so the writers
// and the reader are held to each other and not only to fixed texts.
TEST_P(SettingsReader, RoundTripsEveryValueForm) {
  Settings s;
  // A plainly constructed record must equal defaults(), so code may start from either one.
  EXPECT_EQ(s, Settings::defaults());
  s.hotkey = "Ctrl+Alt+Super+KeyQ";
  s.mute_hotkey = "";
  s.autostart = true;
  s.dictation_mode = "push_to_talk";
  // Holds quotes, a backslash, a three-byte character and bytes at the edge of the escaping rule:
  // JSON requires escapes up to 0x1f, while 0x7f may stand as it is.
  s.input_device = "Micro \"USB\" \xe2\x80\x93 \\ /\x01\x1f\x7f";
  s.language = "auto";
  s.engine = "parakeet";
  s.cleanup = false;
  s.bar_x = INT32_MIN;
  s.bar_y = -1;
  s.dictionary = {};
  // Any other value would be lost in the text and make the final comparison fail.
  s.groq_api_key = "";  // never written
  // Pairs are a list and not a map: order and repeated first elements are kept, so both "dup"
  // entries must come back. The second pair has the control characters with short escapes and a
  // four-byte character.
  s.snippets = {{"", ""}, {"\n\r\t\b\f", "\xf0\x9f\x8e\x99"}, {"dup", "1"}, {"dup", "2"}};
  s.auto_stop_silence_secs = 1.5e-7f;
  s.whisper_fast = true;
  s.ai_format = true;
  s.ai_provider = "groq";
  s.ollama_model = "qwen2.5:7b";
  s.app_styles = {{"  spaced  ", "chat"}};
  for (const std::string& text : {serialize_settings(s), serialize_settings_compact(s)}) {
    auto r = deserialize_settings(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, s);
  }
}

// Requires the written decimal text to carry enough digits to give back the very same float, at
// the ends of the range as well as for everyday values.
TEST_P(SettingsReader, FloatsRoundTripThroughTheFile) {
  // Includes both zeros, the largest float, the smallest normal one and, with 1e-45f, the smallest
  // above zero. 1e-6f and 9.99e-7f lie on either side of a power of ten.
  const float values[] = {0.0f, -0.0f, 0.1f, 0.7f, 2.0f, 1e-6f, 9.99e-7f, 1e13f, 12345.678f, FLT_MAX,
                          FLT_MIN, 1e-45f, -3.25f, 30.0f};
  for (float v : values) {
    Settings s = Settings::defaults();
    s.auto_stop_silence_secs = v;
    auto r = deserialize_settings(serialize_settings(s));
    ASSERT_TRUE(r) << v;
    // -0.0f equals 0.0f in a comparison, so the sign is checked on its own; otherwise a lost minus
    // would pass.
    EXPECT_EQ(std::signbit(r->auto_stop_silence_secs), std::signbit(v));
    // Exact equality is meant here: a difference in the last bit is a failure, not a tolerance.
    EXPECT_EQ(r->auto_stop_silence_secs, v);
  }
}

TEST_P(SettingsReader, RoundsToTheNearestFloat) {
  // 0.1 as a double is not 0.1f; the reader rounds the decimal text directly.
  auto r = deserialize_settings(R"({"auto_stop_silence_secs":0.1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->auto_stop_silence_secs, 0.1f);
  // Exactly between two floats near 1: 1 + 2^-24 rounds to even (1.0).
  r = deserialize_settings(R"({"auto_stop_silence_secs":1.000000059604644775390625})");
  ASSERT_TRUE(r);
  // Floats just above 1 are 2^-23 apart, so the text is the midpoint between 1.0 and about
  // 1.00000012. The tie goes to the one whose last bit is zero, which is 1.0.
  EXPECT_EQ(r->auto_stop_silence_secs, 1.0f);
}

TEST_P(SettingsReader, NonFiniteValueInTheRecordFailsItsOwnRead) {
  // The writer's null for a non-finite value is rejected by the reader;
  // that is why the record must never hold one (the command refuses it).
  Settings s = Settings::defaults();
  // NaN here and infinity in NonFiniteFloatIsNull between them cover both kinds of non-finite
  // value.
  s.auto_stop_silence_secs = NAN;
  EXPECT_FALSE(deserialize_settings(serialize_settings(s)).has_value());
}

// Uses a plain TEST because no number is read or written. A key counts as set when something other
// than white space is left, so a blank one is treated like an empty one.
TEST(CloudKey, IsSetAfterTrimming) {
  EXPECT_FALSE(cloud_key_is_set(""));
  EXPECT_FALSE(cloud_key_is_set(" \t\n"));
  // These are five bytes outside ASCII for two characters, so the trimming has to know Unicode
  // white space; a test of single ASCII bytes would take this for a key.
  EXPECT_FALSE(cloud_key_is_set("\xc2\xa0\xe3\x80\x80"));  // NBSP, ideographic space
  EXPECT_TRUE(cloud_key_is_set(" k "));
}

}  // namespace
}  // namespace selvane
