/*
 * Pins down the default permission table and the decisions made from it. A page's call is judged
 * by name, window and origin through refuse_page_call, and an address to be opened is judged
 * separately by check_url_scope against the table's URL patterns. Both answer a refusal with the
 * text the tests compare in full, so rewording one breaks them. The last test covers the wildcard
 * matching on its own.
 */
#include "shell/page_permissions.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

TEST(PagePermissions, GrantsExactly101OperationsToTheThreeWindowsFromLocalPages) {
  auto table = default_page_permissions();
  // Granting or withdrawing an operation in the default table means changing this number too.
  EXPECT_EQ(table.granted.size(), 101u);
  for (const auto& [op, grant] : table.granted) {
    EXPECT_TRUE(is_shell_operation(op)) << op;
    EXPECT_EQ(grant.origin, PageOrigin::Local) << op;
    // Vectors compare element by element, so the order of the names counts as well as their
    // presence.
    EXPECT_EQ(grant.windows, (std::vector<std::string>{"bar", "guide", "main"})) << op;
  }
  EXPECT_EQ(table.url_allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(PagePermissions, DecidesEachCallByNameWindowAndOrigin) {
  auto table = default_page_permissions();
  struct Case {
    const char* call;
    const char* window;
    PageOrigin origin;
    std::optional<std::string> refusal;
  };
  // An empty optional means the call is allowed. The window matters only for granted operations:
  // get_settings passes from "other", while app:version from the same window is refused. Window
  // names are compared with case, so "Main" is not "main".
  const Case cases[] = {
      // The program's own commands: any window, local pages only.
      {"get_settings", "main", PageOrigin::Local, std::nullopt},
      {"get_settings", "other", PageOrigin::Local, std::nullopt},
      {"get_settings", "main", PageOrigin::Remote, "Command get_settings not allowed by ACL"},
      // Granted operations.
      {"app:version", "bar", PageOrigin::Local, std::nullopt},
      {"window:start_dragging", "bar", PageOrigin::Local, std::nullopt},
      {"opener:open_url", "guide", PageOrigin::Local, std::nullopt},
      {"process:restart", "main", PageOrigin::Local, std::nullopt},
      {"updater:check", "main", PageOrigin::Local, std::nullopt},
      // Same operations from elsewhere.
      {"app:version", "other", PageOrigin::Local, "Command app:version not allowed by ACL"},
      {"app:version", "Main", PageOrigin::Local, "Command app:version not allowed by ACL"},
      {"app:version", "main", PageOrigin::Remote, "Command app:version not allowed by ACL"},
      // Never granted: window setters, start at login, global shortcuts.
      {"window:set_size", "main", PageOrigin::Local, "Command window:set_size not allowed by ACL"},
      {"window:show", "bar", PageOrigin::Local, "Command window:show not allowed by ACL"},
      {"window:close", "guide", PageOrigin::Local, "Command window:close not allowed by ACL"},
      {"autostart:enable", "main", PageOrigin::Local, "Command autostart:enable not allowed by ACL"},
      {"shortcuts:register", "main", PageOrigin::Local, "Command shortcuts:register not allowed by ACL"},
      {"opener:open_path", "guide", PageOrigin::Local, "Command opener:open_path not allowed by ACL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refuse_page_call(table, c.call, c.window, c.origin), c.refusal) << c.call << " from " << c.window;
}

TEST(PagePermissions, UrlScopeAdmitsFourSchemesCaseInsensitivelyAndNoNamedApp) {
  auto table = default_page_permissions();
  struct Case {
    const char* url;
    std::optional<std::string_view> app;
    bool admitted;
  };
  // "http:example.com" fails because the pattern demands the two slashes, and a leading space is
  // not trimmed before matching. Naming an application refuses even an address that would
  // otherwise pass.
  const Case cases[] = {
      {"https://example.com/a?b#c", std::nullopt, true},
      {"http://example.com", std::nullopt, true},
      {"HTTPS://EXAMPLE.COM", std::nullopt, true},
      {"Mailto:someone@example.com", std::nullopt, true},
      {"tel:+123", std::nullopt, true},
      {"https://example.com", "firefox", false},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"http:example.com", std::nullopt, false},
      {" https://example.com", std::nullopt, false},
      {"selvane-app://localhost/index.html", std::nullopt, false},
      {"", std::nullopt, false},
  };
  // The result holds a value when the address is admitted and the refusal text otherwise, so
  // has_value() is the whole decision.
  for (const auto& c : cases) EXPECT_EQ(check_url_scope(table, c.url, c.app).has_value(), c.admitted) << c.url;
}

TEST(PagePermissions, UrlRefusalTextNamesTheAddressAndTheApplication) {
  auto table = default_page_permissions();
  EXPECT_EQ(check_url_scope(table, "file:///x").error(), "Not allowed to open url file:///x");
  EXPECT_EQ(check_url_scope(table, "https://a.example", "xterm").error(),
            "Not allowed to open url https://a.example with xterm");
}

// Names and addresses a page chose appear in refusals cut short.
TEST(PagePermissions, RefusalTextsQuoteALongValueCutShort) {
  auto table = default_page_permissions();
  // The scheme's 8 characters and a million letters make the 1000008 bytes named in the shortened
  // text, which keeps the first 100 bytes: the 8 and 92 letters.
  const std::string big = "file:///" + std::string(1000000, 'u');
  const std::string cut = big.substr(0, 100) + "\u2026(1000008 bytes)";
  EXPECT_EQ(check_url_scope(table, big).error(), "Not allowed to open url " + cut);
  // The address itself is allowed here; the application name causes the refusal and must be cut in
  // the same way.
  EXPECT_EQ(check_url_scope(table, "https://a.example", big).error(),
            "Not allowed to open url https://a.example with " + cut);
  EXPECT_EQ(not_allowed_text(big), "Command " + cut + " not allowed by ACL");
  EXPECT_EQ(not_found_text(big), "Command " + cut + " not found");
}

TEST(PagePermissions, WildcardMatchesWholeTextWithStarsCrossingSlashes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star may match nothing, as "*" does with the empty text. For "a*c" and "abcbc" the first c
  // is not the end, so the matcher has to go on to a later one. "TEL:1" fails because matching is
  // by case; the scope check's tolerance for capitals comes from outside this function.
  const Case cases[] = {
      {"main", "main", true},      {"main", "mainx", false},   {"main", "xmain", false},
      {"https://*", "https://a/b/c", true}, {"https://*", "https:/", false}, {"*", "", true},
      {"a*b*c", "axxbyyc", true},  {"a*b*c", "axxbyy", false}, {"a*c", "abcbc", true},
      {"tel:*", "TEL:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace selvane::shell
