/*
 * Turns a vocabulary text file, one "token id" pair per line, into a table of token texts indexed
 * by id. load_vocabulary reads the whole file, checks that it is UTF-8 and passes it to
 * parse_vocabulary, which first gathers the entries and the largest id, then sizes the table and
 * fills it. The gathered entries are views into the text, so the text must outlive the parse; the
 * finished table owns its strings. Failures come back as message strings.
 */
#include "decode/tokens/vocabulary.h"

#include "mendrith/log.h"
#include "text/unicode.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mendrith::decode::tokens {
namespace {

constexpr std::string_view kTarget = "mendrith::decode::tokens";
constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581

// An unsigned decimal: one optional leading "+", then ASCII digits only,
// fitting 64 bits.
std::optional<std::uint64_t> parse_id(std::string_view field) {
    // "+7" gives 7, while "+" and "++7" are refused.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a
        // digit 5 just reaches the 64-bit maximum and passes; a digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string replace_word_start_marks(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size();) {
        // Near the end substr returns fewer bytes, so a cut-off mark compares unequal and is
        // copied byte by byte.
        if (token.substr(i, kWordStart.size()) == kWordStart) {
            out.push_back(' ');
            i += kWordStart.size();
        } else {
            out.push_back(token[i++]);
        }
    }
    return out;
}

// The whole file; the error is the operating system's message.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the read before it got any data; trying again loses nothing.
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

struct Entry {
    std::string_view token;
    std::uint64_t id;
};

}  // namespace

// Keeps empty fields: "a  5" with two spaces gives "a", "" and "5", so its second field is no id
// and parse_vocabulary skips the line. An empty line gives one empty field.
std::vector<std::string_view> split_vocab_line(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return fields;
}

std::expected<Vocabulary, std::string> parse_vocabulary(std::string_view text) {
    std::vector<Entry> entries;
    Vocabulary vocab;
    std::uint64_t largest = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim_white_space_end(line);

        const auto fields = split_vocab_line(line);
        if (fields.size() < 2) continue;
        const auto id = parse_id(fields[1]);
        if (!id) continue;
        // Checked before the table is sized, since the largest id sets its length and one huge id
        // would demand a huge allocation. Unlike a malformed line, which is skipped, this fails
        // the whole parse.
        if (*id > kMaxVocabId) {
            return std::unexpected(fmt::format("vocabulary id {} is too large (the limit is {})", *id, kMaxVocabId));
        }
        if (fields[0] == "<blk>") vocab.blank_id = *id;
        entries.push_back({fields[0], *id});
        if (*id > largest) largest = *id;
    }
    // Ids may have gaps: 0 and 2 alone make three slots, with slot 1 empty. Text without a usable
    // line still yields one empty token.
    vocab.tokens.assign(static_cast<std::size_t>(largest) + 1, std::string{});
    // When an id appears twice, the later line wins.
    for (const Entry& entry : entries) vocab.tokens[entry.id] = replace_word_start_marks(entry.token);
    return vocab;
}

std::expected<Vocabulary, std::string> load_vocabulary(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));

    auto vocab = parse_vocabulary(*text);
    if (vocab) log::info(kTarget, "Loaded {} vocab tokens from {}", vocab->tokens.size(), path.string());
    return vocab;
}

}  // namespace mendrith::decode::tokens
