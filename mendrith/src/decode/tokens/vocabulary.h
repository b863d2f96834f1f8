// Reading "vocab.txt": token text by id, and the id of "<blk>".
// Pure apart from reading the file; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrith::decode::tokens {

// Ids above this are refused: the table has one slot per id up to the
// largest, and the real vocabulary has about 8 thousand.
inline constexpr std::uint64_t kMaxVocabId = std::uint64_t{1} << 20;

struct Vocabulary {
    std::vector<std::string> tokens;       // by id; ids without a line are ""
    std::optional<std::uint64_t> blank_id;  // the id of "<blk>", when present
};

// The fields of a line split at every single ASCII space.
std::vector<std::string_view> split_vocab_line(std::string_view line);

// Builds the table from the whole file text. The error is a data error's text.
std::expected<Vocabulary, std::string> parse_vocabulary(std::string_view text);

// Reads and parses the file; the error is the file error's text (the
// operating system's message, or the data error of parse_vocabulary).
std::expected<Vocabulary, std::string> load_vocabulary(const std::filesystem::path& path);

}  // namespace mendrith::decode::tokens
