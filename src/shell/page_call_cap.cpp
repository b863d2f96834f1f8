/*
 * Words the refusal of an oversized call; integer division prints the cap in whole MiB, 4194304 /
 * 1048576 = 4.
 */
#include "shell/page_call_cap.h"

#include <fmt/format.h>

#include "core/shown_value.h"

namespace selvane::shell {

std::string oversized_call_text(std::string_view name) {
  return fmt::format("invalid args for command `{}`: larger than the {} MiB a call may carry", shown_value(name),
                     kPageCallCap / (1024 * 1024));
}

}  // namespace selvane::shell
