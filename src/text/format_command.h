#pragma once
// The spoken formatting instruction at the end of a dictation ("..., make it
// formal"). Pure; never fails; any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::text {

// Each ends in one space; matched ASCII case-insensitively, no word boundaries.
inline constexpr std::array<std::string_view, 9> FORMAT_TRIGGERS = {
    "make it ",      "make that ",      "make this ",     "turn it into ",  "turn that into ",
    "turn this into ", "format it as ", "format that as ", "format this as "};

// Longest instruction taken as one, in bytes.
inline constexpr std::size_t kMaxInstructionBytes = 60;

struct FormatCommand {
  std::string body;         // the dictation without the instruction; never empty
  std::string instruction;  // as spoken, trimmed; 1 to 60 bytes

  bool operator==(const FormatCommand&) const = default;
};

// Finds the last acceptable instruction in the cleaned text, or none.
std::optional<FormatCommand> detect_format_command(std::string_view text);

}  // namespace selvane::text
