#pragma once
// The program's log: whole lines "[selvane] <text>\n" on standard error.
// Any thread may call; each line is written in one call under a process-wide
// lock, so lines from different threads never interleave. Never blocks for
// long, never fails the caller.
#include <fmt/format.h>
#include <string_view>

namespace selvane {

void log_line(std::string_view text);

template <typename... Args>
void logf(fmt::format_string<Args...> fmt, Args&&... args) {
  log_line(fmt::format(fmt, std::forward<Args>(args)...));
}

// Redirects where lines go (tests); nullptr restores standard error.
using LogSink = void (*)(std::string_view whole_line);
void set_log_sink(LogSink sink);

}  // namespace selvane
