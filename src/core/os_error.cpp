/*
 * Takes the message from the generic category, whose codes are POSIX errno values.
 */
#include "core/os_error.h"

#include <system_error>

namespace selvane {

std::string os_error_text(int errno_value) {
  return std::generic_category().message(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace selvane
