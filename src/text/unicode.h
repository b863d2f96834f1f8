#pragma once
// Character classes and case mappings of the clean-up, from ICU with the root
// locale, so that the user's locale (a Turkish one, say) never changes a
// result. Pure; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/trim.h"

namespace selvane::text {

// The Unicode White_Space property.
using ::selvane::is_white_space;

// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t cp);

// One character's full case mapping: one to three characters.
struct CaseMapping {
  std::array<char32_t, 3> cps{};
  std::uint8_t size = 0;
};

// Full lower-case mapping of one character alone (capital sigma always
// becomes U+03C3). A character without a mapping maps to itself.
CaseMapping lower_char(char32_t cp);

// Full upper-case mapping of one character alone, no title-case forms.
CaseMapping upper_char(char32_t cp);

// Lower-cases a whole string: the full mapping with the final-sigma rule.
// Bytes that are not UTF-8 become U+FFFD.
std::string lower_string(std::string_view s);

// Removes the characters that are not alphanumeric at both ends.
std::string_view trim_non_alphanumeric(std::string_view s);

}  // namespace selvane::text
