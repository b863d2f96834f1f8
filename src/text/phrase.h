#pragma once
// Phrase matching on recognised text: the word-boundary test, the whole-word
// case-insensitive replacement, the ASCII case-insensitive search and
// first-letter capitalisation. Positions and lengths are byte offsets into
// UTF-8 text, always on character boundaries. Pure functions that never
// fail; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace selvane::text {

// True at both ends of the text and wherever the characters on the two sides
// are not both alphanumeric.
bool is_word_boundary(std::string_view text, std::size_t pos);

// Replaces, left to right and without overlap, every whole-word occurrence of
// the phrase (compared after lower-casing: the phrase as a string, the text
// one character at a time) by the replacement, inserted unchanged. An empty
// phrase changes nothing.
std::string replace_phrase(std::string_view text, std::string_view phrase,
                           std::string_view replacement);

// Whether the phrase's bytes equal the text's from pos on, with A to Z folded
// to a to z on both sides. The caller guarantees pos + phrase.size() <=
// text.size().
bool phrase_matches_at(std::string_view text, std::size_t pos, std::string_view phrase);

// The start of the last ASCII case-insensitive occurrence of a non-empty ASCII
// phrase, with no word boundaries required.
std::optional<std::size_t> rfind_phrase_ci(std::string_view text, std::string_view phrase);

// The upper-case mapping of the first character, then the rest unchanged.
std::string capitalize_first(std::string_view text);

}  // namespace selvane::text
