#pragma once
// The writing style of the focused application, chosen through the user's
// app_styles pairs. Pure; never fails; any thread.
#include <array>
#include <string>
#include <string_view>

#include "text/cleanup.h"

namespace selvane::text {

// One of "default", "email", "chat", "code", "ticket", "document"; kept as
// text, as it is stored in the settings and handed to the rewrite.
using WritingStyle = std::string;

inline constexpr std::array<std::string_view, 6> WRITING_STYLES = {
    "default", "email", "chat", "code", "ticket", "document"};

// The application that has the keyboard focus.
struct ForegroundApp {
  std::string exe;    // base name of the process's executable; empty when unknown
  std::string title;  // window title (at most 255 UTF-16 units); empty when none

  bool operator==(const ForegroundApp&) const = default;
};

// Builds the record from what the desktop reports: an executable path or
// name (the part after the last '/' or '\' is kept) and the window title,
// cut to 255 UTF-16 units as a Windows title buffer holds it. Bytes that are
// not UTF-8, and a surrogate pair split by the cut, become U+FFFD.
ForegroundApp make_foreground_app(std::string_view exe_path, std::string_view title);

// The first pair whose lower-cased key is contained in the lower-cased exe
// name, else in the lower-cased title, and whose style is exactly one of
// WRITING_STYLES; "default" when none.
WritingStyle match_app_style(std::string_view exe, std::string_view title, const PairList& pairs);

}  // namespace selvane::text
