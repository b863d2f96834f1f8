/*
 * Passes log messages to one process-wide sink. A mutex guards the sink, while an atomic level
 * lets enabled() turn messages down without locking.
 */
#include "mendrith/log.h"

#include <atomic>
#include <mutex>

namespace mendrith::log {
namespace {

// 0 = no sink; read without the lock so that an unattached facade costs one load.
std::atomic<int> g_max_level{0};
std::mutex g_mutex;
Sink g_sink;

}  // namespace

void set_sink(Sink sink, Level max_level) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
    g_max_level.store(g_sink ? static_cast<int>(max_level) : 0, std::memory_order_release);
}

void clear_sink() {
    std::lock_guard lock(g_mutex);
    g_sink = nullptr;
    g_max_level.store(0, std::memory_order_release);
}

bool enabled(Level level) {
    return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire);
}

void deliver(Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mutex);
    // Checked again under the lock, as the sink may have been replaced or cleared since enabled().
    if (!g_sink || static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return;
    // Runs with the mutex held, so a sink must not log or change the sink itself.
    g_sink(level, target, message);
}

}  // namespace mendrith::log
