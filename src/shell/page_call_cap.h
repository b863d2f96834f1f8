#pragma once
// How much one page call may carry: its name and the JSON text of its
// arguments together. Real settings fit with room to spare (a dictionary of
// 20,000 entries is about 1.6 MB of JSON); a call over the cap is refused at
// once, before its arguments are parsed, so a page cannot make the main
// thread copy, parse or save tens of megabytes. The page API script refuses
// such a call before it leaves the page; the bridge checks again.
// Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace selvane::shell {

inline constexpr std::size_t kPageCallCap = 4u * 1024 * 1024;

// Whether a call of `name_bytes` and `args_bytes` (UTF-8) is within the cap.
constexpr bool page_call_fits(std::size_t name_bytes, std::size_t args_bytes) {
  return name_bytes <= kPageCallCap && args_bytes <= kPageCallCap - name_bytes;
}

// The rejection text of a call over the cap, the call's name cut short:
// "invalid args for command `{name}`: larger than the 4 MiB a call may carry".
std::string oversized_call_text(std::string_view name);

}  // namespace selvane::shell
