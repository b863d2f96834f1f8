/*
 * Puts a hotkey's name and its error into one log line.
 */
#include "app/hotkey_failure.h"

#include "core/log.h"

namespace selvane {

void log_hotkey_registration_failed(std::string_view which, std::string_view error) {
  logf("{} hotkey registration FAILED: {}", which, error);
}

}  // namespace selvane
