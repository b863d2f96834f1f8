#pragma once
// Error texts of failing system calls in the form the program shows:
// "<system message> (os error N)", e.g. "Permission denied (os error 13)".
#include <string>

namespace selvane {

std::string os_error_text(int errno_value);

}  // namespace selvane
