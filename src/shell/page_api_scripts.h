#pragma once
// The scripts injected at document start into every page: the page API
// (window.selvane) and the five facility scripts that add themselves to it.
// Pure text; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace selvane::shell {

// Name of the webview message handler the page API posts to.
inline constexpr std::string_view kMessageHandlerName = "selvane";
// Name of the window-local event that carries the window's new outer
// position in physical pixels, {"x":…,"y":…}.
inline constexpr std::string_view kWindowMovedEvent = "window:moved";

// The six scripts in injection order; the first one holds the placeholders
// that page_api_script_for_window fills.
std::vector<std::string> global_api_scripts();

// The first script with the window's label and the load's secret
// (page_secret.h) filled in. Every message it posts carries the secret.
std::string page_api_script_for_window(std::string_view core_script, std::string_view label,
                                       std::string_view secret);

// The text a page's message gets back, written over `out`, whose memory is
// reused: "1" + reply JSON on success, "0" + a JSON string on rejection.
// The page API turns it into a resolved or rejected promise.
void encode_page_reply(std::string& out, bool ok, std::string_view json);

// Script that hands an event to the page API's listeners. The event name and
// the payload text both travel as JSON string literals, so no payload text
// can become script.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace selvane::shell
