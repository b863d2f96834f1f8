#pragma once
// The bracket-and-space filter every engine's text goes through. Pure; any
// thread.
#include <string>
#include <string_view>

namespace selvane::engine {

// Drops everything inside () and [] (one shared nesting depth; either closer
// closes either opener; a stray closer at depth 0 stays; an unclosed opener
// drops the rest), then collapses runs of Unicode white space to one ASCII
// space and trims both ends.
std::string strip_annotations(std::string_view text);

}  // namespace selvane::engine
