// The page API script runs under node against a stand-in for the webview's
// message handler: calls, replies, rejections and event delivery.
#include "shell/page_api_scripts.h"

#include "core/json_text.h"
#include "shell/page_secret.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace selvane::shell {
namespace {

// Runs the script under node and returns everything it printed, stdout and stderr together. The
// exit status is dropped, so callers judge a run by comparing the text with the exact output they
// expect; a syntax error or a crash then shows up in the test's failure message. If the pipe can't
// be opened the result is empty, which matches no expectation here either.
std::string run_node(const std::string& script) {
  char path[] = "/tmp/selvane-page-api-XXXXXX.mjs";
  // The 4 is the length of ".mjs", which mkstemps keeps while it fills in the six X's in place, so
  // path has to be a writable array. The ending makes node load the file as an ES module.
  int fd = ::mkstemps(path, 4);
  if (fd < 0) return "mkstemps failed";
  ::close(fd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(path) << script;
  std::string out;
  if (FILE* p = ::popen(("node " + std::string(path) + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  ::unlink(path);
  return out;
}

// Zero means that the shell found node and that it ran; any other status makes the tests skip
// rather than fail.
bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

// Wraps a test body in a complete script: a fake window and message handler first, then the API
// scripts, then the body inside an async function so that it can await. "OK" is printed only if
// the body reaches its end. A failed check prints its text and exits at once, and an exception is
// caught and printed, so comparing the output with "OK\n" covers every way to fail.
std::string harness(const std::string& body) {
  auto scripts = global_api_scripts();
  // The handler records each message in posted and answers from replies by call name: a function
  // is called with the arguments, other values are returned as they are, and a name without an
  // entry resolves to undefined. Setting window.top to window makes this a top frame, without
  // which the first script would install no API.
  std::string js = R"JS(
const posted = [];
const replies = new Map();
globalThis.window = globalThis;
window.top = window;
window.addEventListener = () => {};
globalThis.Element = class {};
window.webkit = { messageHandlers: { selvane: { postMessage(m) {
  posted.push(m);
  const r = replies.get(m.call);
  return Promise.resolve(typeof r === "function" ? r(m.args) : r);
} } } };
const check = (cond, what) => { if (!cond) { console.log("FAIL " + what); process.exit(1); } };
)JS";
  // The secret contains a double quote, so it must be escaped properly to survive being written
  // into the script text.
  js += page_api_script_for_window(scripts[0], "bar", "s3cr\"et") + "\n";
  // Starts at 1 because the first script has already been added, with its label and secret filled
  // in.
  for (std::size_t i = 1; i < scripts.size(); ++i) js += scripts[i] + "\n";
  js += "(async () => {\n" + body + "\nconsole.log('OK');\n})().catch((e) => console.log('FAIL thrown ' + e));\n";
  return js;
}

TEST(PageApi, InvokeResolvesWithTheReplyAndRejectsWithThePlainText) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // The replies as the bridge writes them, into one reused buffer.
  std::string reply;
  encode_page_reply(reply, true, R"({"a":[1,2]})");
  // Quoted here, before the next encode overwrites reply. The quoting makes the reply a JavaScript
  // string literal that can be pasted into the body below.
  const std::string resolved = json_quote(reply);
  encode_page_reply(reply, false, R"("bad \"key\"")");
  const std::string rejected = json_quote(reply);
  // The rejection is compared with ===, so invoke must reject with the decoded string itself, not
  // with an Error or the JSON text with its quotes. The first call passes no arguments and must
  // still post an empty object. JSON.stringify leaves functions out, so the check for a leaked
  // secret covers the API's data properties only.
  std::string body = R"JS(
replies.set("get_settings", )JS" + resolved + R"JS();
replies.set("set_hotkey", )JS" + rejected + R"JS();
const v = await window.selvane.invoke("get_settings");
check(JSON.stringify(v) === '{"a":[1,2]}', "resolved value " + JSON.stringify(v));
check(posted[0].call === "get_settings" && JSON.stringify(posted[0].args) === "{}", "default args");
check(posted.every((m) => m.secret === 's3cr"et'), "every message carries the load's secret");
check(!JSON.stringify(window.selvane).includes("s3cr"), "the secret is not on the page API");
let err = null;
try { await window.selvane.invoke("set_hotkey", { hotkey: "x" }); } catch (e) { err = e; }
check(err === 'bad "key"', "rejection text " + err);
check(window.selvane.window.label === "bar", "label");
check(typeof window.selvane.opener.openUrl === "function", "opener script");
check(typeof window.selvane.process.restart === "function", "process script");
)JS";
  EXPECT_EQ(run_node(harness(body)), "OK\n");
}

// Whatever a page passes, invoke answers with a promise that settles: odd
// arguments are refused in the promise, never thrown at the caller, and
// arguments larger than a call may carry never leave the page.
TEST(PageApi, InvokeAlwaysSettlesAndRefusesOversizedArguments) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // outcome turns each way a call can end into text: a synchronous throw gives "threw", and a
  // promise still open after two seconds gives "pending" instead of hanging the test. The timers
  // aren't cleared, so node exits only after the last one fires. before is read after the loop, so
  // it covers just the three long calls. The long key is far below 4 MiB; its refusal tests the
  // cutting of the text. The call that fits has 4,194,204 letters plus 8 characters of JSON around
  // them, 92 below the limit of 4,194,304.
  std::string body = R"JS(
replies.set("echo", (args) => "1" + JSON.stringify(args));
async function outcome(f) {
  let p;
  try { p = f(); } catch (e) { return "threw " + String(e); }
  if (!(p instanceof Promise)) return "no promise";
  return Promise.race([p.then((v) => "resolved " + JSON.stringify(v), (e) => "rejected " + e),
                       new Promise((ok) => setTimeout(() => ok("pending"), 2000))]);
}
const invoke = window.selvane.invoke;
const cases = [
  ["keys throw", () => invoke("echo", new Proxy({}, { ownKeys() { throw new Error("no keys"); } }))],
  ["getter throws", () => invoke("echo", new Proxy({ a: 1 }, { get() { throw new Error("no value"); } }))],
  ["name throws", () => invoke({ toString() { throw new Error("no name"); } }, {})],
  ["symbol name", () => invoke(Symbol("s"), {})],
  ["revoked", () => { const r = Proxy.revocable({}, {}); r.revoke(); return invoke("echo", r.proxy); }],
];
for (const [what, f] of cases) {
  const r = await outcome(f);
  check(r.startsWith("rejected "), what + ": " + r);
  check(r.length < 300, what + " gives a short text: " + r.length);
}
const before = posted.length;
const big = await outcome(() => invoke("set_language", { language: "x".repeat(5 * 1024 * 1024) }));
check(big === "rejected invalid args for command `set_language`: larger than the 4 MiB a call may carry", big);
const wide = await outcome(() => invoke("echo", { ["k".repeat(300000)]: () => 1 }));
check(wide.startsWith("rejected invalid args `kkk") && wide.length < 300, "a long key is cut: " + wide.slice(0, 200));
const longName = await outcome(() => invoke("c".repeat(5 * 1024 * 1024), {}));
check(longName.startsWith("rejected invalid args for command `ccc") && longName.length < 300,
      "a long name is cut: " + longName.slice(0, 200));
check(posted.length === before, "nothing oversized was posted");
// Just under the limit still goes.
const fits = await outcome(() => invoke("echo", { v: "y".repeat(4 * 1024 * 1024 - 100) }));
check(fits.startsWith("resolved {\"v\":\"yyy"), "a call under the limit is sent: " + fits.slice(0, 50));
)JS";
  EXPECT_EQ(run_node(harness(body)), "OK\n");
}

// The page's own script may replace JSON.parse and JSON.stringify; the
// page API keeps the ones it found when it loaded, so a call still settles
// and its size is still checked on what is really sent.
TEST(PageApi, APageThatSwapsTheJsonFunctionsNeitherHangsACallNorSendsAnOversizedOne) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // The real functions are saved first because the echo reply and outcome need them while the
  // page's versions are swapped in; finally restores them before the checks run. In the last case
  // the swapped stringify reports two characters for a 5 MiB argument, so a size check relying on
  // it would let the call through.
  std::string body = R"JS(
const realParse = JSON.parse, realStringify = JSON.stringify;
replies.set("echo", (args) => "1" + realStringify(args));
const invoke = window.selvane.invoke;
const outcome = (p) => Promise.race([
  p.then((v) => "resolved " + realStringify(v), (e) => "rejected " + e),
  new Promise((ok) => setTimeout(() => ok("pending"), 2000))]);
const big = "x".repeat(5 * 1024 * 1024);
const cases = [
  // A parse that never answers.
  ["parse never settles", () => { JSON.parse = () => new Promise(() => {}); }, { a: 1 }, "resolved {\"a\":1}"],
  ["parse throws", () => { JSON.parse = () => { throw new Error("no"); }; }, { a: 2 }, "resolved {\"a\":2}"],
  // A stringify that hides the size, and a parse that brings it back.
  ["size hidden", () => {
    JSON.stringify = () => "{}";
    JSON.parse = (t) => (t === "{}" ? { v: big } : realParse(t));
  }, { v: big }, "rejected invalid args for command `echo`: larger than the 4 MiB a call may carry"],
];
for (const [what, swap, args, expected] of cases) {
  const before = posted.length;
  swap();
  let r;
  try { r = await outcome(invoke("echo", args)); }
  finally { JSON.parse = realParse; JSON.stringify = realStringify; }
  check(r === expected, what + ": " + r.slice(0, 200));
  if (expected.startsWith("rejected")) check(posted.length === before, what + ": nothing was posted");
}
)JS";
  EXPECT_EQ(run_node(harness(body)), "OK\n");
}

TEST(PageApi, ListenersGetEventsWhosePayloadTravelsAsTextNeverAsScript) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const std::string nasty = R"({"detail":"\u2028 \"); throw 1; //</script>"})";
  // The delivery scripts are spliced in as plain statements, run right where they stand. Of the
  // three, only the first may reach the listeners: the second names an event nobody listens to and
  // the third isn't valid JSON. Two listeners therefore give exactly two entries.
  std::string body = R"JS(
replies.set("event:listen", "1null");
replies.set("event:unlisten", "1null");
const got = [];
const unlisten = await window.selvane.listen("selvane://state", (e) => got.push(e));
await window.selvane.listen("selvane://state", (e) => got.push("second"));
check(posted.filter((m) => m.call === "event:listen").length === 1, "one listen call per event");
)JS" + event_delivery_script("selvane://state", nasty) + "\n" +
                     event_delivery_script("selvane://other", "1") + "\n" +
                     event_delivery_script("selvane://state", "not json") + R"JS(
check(got.length === 2, "delivered once to each listener: " + got.length);
check(got[0].event === "selvane://state", "event name");
check(got[0].payload.detail === "\u2028 \"); throw 1; //</script>", "payload " + JSON.stringify(got[0]));
unlisten();
)JS";
  EXPECT_EQ(run_node(harness(body)), "OK\n");
}

// Builds its script without harness, which would make the window its own top. Here top is a
// different object, as in a subframe.
TEST(PageApi, OnlyATopFrameGetsThePageApi) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // Injected into a frame by mistake, the script leaves it without an API.
  std::string js = "globalThis.window = globalThis; window.top = {};\n" +
                   page_api_script_for_window(global_api_scripts()[0], "main", "x") +
                   "\nconsole.log(window.selvane === undefined ? 'none' : 'api');\n";
  EXPECT_EQ(run_node(js), "none\n");
}

TEST(PageSecret, MatchesOnlyTheLoadsOwnSecret) {
  const std::string secret = new_page_secret();
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  EXPECT_NE(new_page_secret(), secret);
  struct Case {
    std::string expected, given;
    bool matches;
  };
  // Besides the exact match, the rows try a missing secret, one character too few, one too many,
  // and a different value of the right length. The last row shows that plain equality isn't
  // enough.
  const Case cases[] = {
      {secret, secret, true},
      {secret, "", false},
      {secret, secret.substr(0, 31), false},
      {secret, secret + "0", false},
      {secret, std::string(32, '0'), false},
      {"", "", false},  // no secret made yet: nothing matches
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_secret_matches(c.expected, c.given), c.matches) << c.expected << " / " << c.given;
}

}  // namespace
}  // namespace selvane::shell
