#pragma once
// Editing by voice ("scratch that", "new line", ...) and snippet expansion.
// Pure functions that never fail; any thread (the transcription job calls
// them on its own).
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "text/cleanup.h"

namespace selvane::text {

// Throw away everything said up to and including them.
inline constexpr std::array<std::string_view, 2> CUT_PHRASES = {"scratch that", "delete that"};

// Spoken line breaks with what they become, applied in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> BREAK_PHRASES = {{
    {"new paragraph", "\n\n"},
    {"next paragraph", "\n\n"},
    {"newparagraph", "\n\n"},
    {"new line", "\n"},
    {"next line", "\n"},
    {"newline", "\n"},
}};

// Cut, line breaks, spacing, mark runs collapsed, each line trimmed and
// capitalised.
std::string apply_spoken_commands(std::string_view text);

// One piece of the text split at line feeds: leading white space and clause
// marks removed, trimmed, first character upper-cased.
std::string next_capitalized_line(std::string_view piece);

// Replaces each (trigger, expansion) pair's trigger, as a whole word and
// case-insensitively, by its expansion; "\n" (backslash, n) in an expansion
// stands for a line break. Pairs with a blank trigger are skipped.
std::string expand_snippets(std::string_view text, const PairList& snippets);

}  // namespace selvane::text
