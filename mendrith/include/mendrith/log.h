// Levelled diagnostics of the engine package.
//
// Every message carries a target (the module name, such as
// "mendrith::onnx::session") and a level. Nothing is written anywhere until a
// sink is attached; with no sink a message is not even formatted.
//
// Thread safety: every function may be called from any thread. The sink is
// called on the thread that logs, under the facade's own mutex (so sinks never
// run concurrently); a sink must not log itself. Attaching or detaching blocks
// while a message is being delivered.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace mendrith::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Attaches `sink` for messages at `max_level` or more severe; replaces any
// earlier sink.
void set_sink(Sink sink, Level max_level);
// Detaches the sink: logging becomes a no-op again.
void clear_sink();

// True when a message at `level` would reach a sink.
bool enabled(Level level);

// Hands an already formatted message to the sink, if one admits `level`.
void deliver(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level)) return;
    deliver(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, target, format, std::forward<Args>(args)...);
}

}  // namespace mendrith::log
