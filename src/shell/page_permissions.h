#pragma once
// Which shell operations a page may call, from which windows and origins,
// and the URL opener's allowed addresses. Fixed at build time, filled once
// when the application context is built, read-only afterwards (any thread
// may read it without a lock).
//
// A page call names either one of the program's own commands (snake_case,
// no colon) or a shell operation ("<facility>:<operation>", e.g.
// "window:start_dragging"). Commands need no grant but must come from a
// page the program serves itself; operations need a grant.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace selvane::shell {

enum class PageOrigin { Local, Remote };

struct OperationGrant {
  PageOrigin origin = PageOrigin::Local;
  std::vector<std::string> windows;  // label patterns
};

struct PagePermissions {
  std::map<std::string, OperationGrant, std::less<>> granted;
  // The URL opener's allow list ("url" patterns), in order.
  std::vector<std::string> url_allow;
};

// The table of the three pages: 101 operations for "main", "bar" and "guide"
// from local pages, and the four URL patterns.
PagePermissions default_page_permissions();

// "*" matches any run of characters, "/" included; everything else matches
// itself, case-sensitively, over the whole text.
bool wildcard_match(std::string_view pattern, std::string_view text);

bool is_shell_operation(std::string_view call);

std::string not_allowed_text(std::string_view call);
std::string not_found_text(std::string_view call);

// Decides a page call before anything runs: nullopt lets it through (to the
// dispatcher for a command, to the facility for an operation); otherwise
// the text the call is rejected with.
std::optional<std::string> refuse_page_call(const PagePermissions& table, std::string_view call,
                                            std::string_view window_label, PageOrigin origin);

// The URL opener's scope: whether the allow list admits the address, opened
// with the named application (nullopt: the default handler). The scheme is
// compared case-insensitively. Error: "Not allowed to open url <url>"
// (+ " with <app>").
Result<void> check_url_scope(const PagePermissions& table, std::string_view url,
                             std::optional<std::string_view> with_app = std::nullopt);

}  // namespace selvane::shell
