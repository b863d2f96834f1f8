// The value a page's call is answered with, as the page's script engine
// holds it: the marked reply text, whole, whatever came before it in the
// memory the bridge reuses.
#include "shell/gtk/page_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace selvane::shell::gtk {
namespace {

std::string text_of(JSCValue* value) {
  char* s = jsc_value_to_string(value);
  std::string out = s ? s : "<none>";
  g_free(s);
  return out;
}

TEST(PageReply, EachReplyIsWholeAfterALargerOne) {
  struct Case {
    bool ok;
    std::string json;
  };
  const std::string large = "[\"" + std::string(3 * 1024 * 1024, 'x') + "\"]";
  const std::vector<Case> cases = {
      {true, large},
      {true, "null"},
      {false, R"("settings not saved: disk full")"},
      {true, R"({"input_device":"Mikrofon \"Büro\" – 🎤","groq_key":false})"},
      {true, large.substr(0, 1024) + "\"]"},
      {true, "[]"},
  };
  JSCContext* js = jsc_context_new();
  JSCValue* page = jsc_context_evaluate(js, "(r) => JSON.stringify([r[0], JSON.parse(r.slice(1))])", -1);
  for (const Case& c : cases) {
    JSCValue* value = page_reply_value(js, c.ok, c.json);
    ASSERT_TRUE(jsc_value_is_string(value));
    EXPECT_EQ(text_of(value), (c.ok ? "1" : "0") + c.json) << c.json.substr(0, 80);
    JSCValue* seen = jsc_value_function_call(page, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    JSCValue* expected = jsc_value_new_from_json(js, ("[\"" + std::string(c.ok ? "1" : "0") + "\"," + c.json + "]").c_str());
    char* want = jsc_value_to_json(expected, 0);
    EXPECT_EQ(text_of(seen), want) << c.json.substr(0, 80);
    g_free(want);
    g_object_unref(expected);
    g_object_unref(seen);
    g_object_unref(value);
  }
  g_object_unref(page);
  g_object_unref(js);
}

}  // namespace
}  // namespace selvane::shell::gtk
