/*
 * Checks how text with one token and its id per line becomes a token list indexed by id, plus an
 * optional blank id. The tests build up from splitting a line, through parsing text in memory, to
 * loading a file, which adds read errors, a UTF-8 check and a log message. A malformed line is
 * skipped, while an id over the bound or invalid UTF-8 fails the whole call.
 */
#include "decode/tokens/vocabulary.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mendrith::decode::tokens;
using mendrith::log::Level;
using mendrith_test::CapturedLog;
using mendrith_test::TempDir;

// Nothing is merged or trimmed, so n spaces give n + 1 fields. With two spaces before the 7 the
// second field is empty, which is why ParseVocabulary skips such a line.
TEST(SplitVocabLine, SplitsAtEverySingleSpace) {
    const struct {
        std::string_view line;
        std::vector<std::string_view> fields;
    } cases[] = {
        {"hello 7", {"hello", "7"}},
        {"hello  7", {"hello", "", "7"}},
        {" 9", {"", "9"}},
        {"hello", {"hello"}},
        {"", {""}},
        {"a\tb c", {"a\tb", "c"}},
        {"a b c d", {"a", "b", "c", "d"}},
        {"a ", {"a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_vocab_line(c.line), c.fields) << c.line;
}

// The id picks the slot and the highest id sets the size: ids 0, 1 and 5 give six slots, with 2 to
// 4 empty. Text without a valid entry still gives one empty slot.
TEST(ParseVocabulary, EntryRules) {
    const struct {
        const char* name;
        std::string_view text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"word-start mark becomes a space", "\xE2\x96\x81the 2\n", {"", "", " the"}},
        {"marks inside a token too", "a\xE2\x96\x81\xE2\x96\x81" "b 0\n", {"a  b"}},
        {"plus sign", "hello +1\n", {"", "hello"}},
        {"minus, letter, one field, two spaces, plus alone are skipped",
         "x 0\nhello -7\nhello 7x\nhello\nhello  7\nhello +\nhello 0x1\n", {"x"}},
        {"fields after the second are ignored", "hello 1 extra more\n", {"", "hello"}},
        {"leading space gives the empty token", "a 0\n 1\n", {"a", ""}},
        {"CRLF and trailing white space", "a 0\r\nb 1  \t\r\nc 2\xC2\xA0\xE3\x80\x80\n", {"a", "b", "c"}},
        {"a lone CR inside a line stays", "a\rb 0\n", {"a\rb"}},
        {"leading white space of a line stays", "\ta 0\n", {"\ta"}},
        {"final line without newline counts", "a 0\nb 1", {"a", "b"}},
        {"gaps are empty strings", "a 0\nb 1\nc 5\n", {"a", "b", "", "", "", "c"}},
        {"later line wins for a repeated id", "a 3\nb 3\n", {"", "", "", "b"}},
        {"leading zeros", "a 007\n", {"", "", "", "", "", "", "", "a"}},
        {"no entries: one empty slot", "\n\nfoo\n", {""}},
        {"empty file: one empty slot", "", {""}},
        {"id beyond 64 bits is skipped", "a 18446744073709551616\nb 0\n", {"b"}},
    };
    for (const auto& c : cases) {
        const auto vocab = parse_vocabulary(c.text);
        ASSERT_TRUE(vocab) << c.name << ": " << vocab.error();
        EXPECT_EQ(vocab->tokens, c.tokens) << c.name;
    }
}

// The last exact match sets the id, so 10 followed by 1024 gives 1024.
TEST(ParseVocabulary, BlankId) {
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> blank;
    } cases[] = {
        {"a 0\n<blk> 1\n", 1},
        {"<blk> 10\n<blk> 1024\n", 1024},
        {"a 0\n", std::nullopt},
        // compared before the mark is replaced, and exactly
        {"\xE2\x96\x81<blk> 3\n", std::nullopt},
        {"<BLK> 3\n", std::nullopt},
        {"<blk>  3\n", std::nullopt},
        {"<blk> 3 \r\n", 3},
    };
    for (const auto& c : cases) {
        const auto vocab = parse_vocabulary(c.text);
        ASSERT_TRUE(vocab);
        EXPECT_EQ(vocab->blank_id, c.blank) << c.text;
    }
    EXPECT_EQ(parse_vocabulary("<blk> 1024\n")->tokens.at(1024), "<blk>");
}

// kMaxVocabId itself is accepted and one more is refused. 18446744073709551615 still fits in 64
// bits, so it meets the bound and fails the parse, while the next higher number is skipped in
// EntryRules. 4294967296 would turn into 0 if cut to 32 bits.
TEST(ParseVocabulary, RefusesIdsBeyondTheBoundInsteadOfAllocating) {
    EXPECT_TRUE(parse_vocabulary(fmt::format("a {}\n", kMaxVocabId)));
    for (const std::string& text : {fmt::format("a {}\n", kMaxVocabId + 1), std::string("a 18446744073709551615\n"),
                                   std::string("<blk> 4294967296\n")}) {
        const auto vocab = parse_vocabulary(text);
        ASSERT_FALSE(vocab) << text;
        EXPECT_NE(vocab.error().find("too large"), std::string::npos) << vocab.error();
    }
}

TEST(LoadVocabulary, ReadsFileAndLogs) {
    TempDir dir;
    const auto file = dir.write("vocab.txt", "\xE2\x96\x81hi 0\n<blk> 2\n");
    // Must exist before the load, or the message would be missed. The logged count of 3 includes
    // the empty slot for id 1.
    CapturedLog log;
    const auto vocab = load_vocabulary(file);
    ASSERT_TRUE(vocab) << vocab.error();
    EXPECT_EQ(vocab->tokens, (std::vector<std::string>{" hi", "", "<blk>"}));
    EXPECT_EQ(vocab->blank_id, 2u);
    EXPECT_TRUE(log.has(Level::Info, "mendrith::decode::tokens", "Loaded 3 vocab tokens from " + file.string()));
}

TEST(LoadVocabulary, FileErrors) {
    TempDir dir;
    const auto missing = load_vocabulary(dir.path() / "vocab.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));

    // On Linux, opening a directory for reading can succeed, with EISDIR coming only from the
    // read.
    const auto directory = load_vocabulary(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), std::strerror(EISDIR));

    // In order: a byte UTF-8 never uses, an overlong form, a surrogate and a sequence cut short.
    // The first follows a valid line, yet the whole file is refused.
    for (const std::string_view bad : {std::string_view("a 0\n\xFF 1\n"), std::string_view("\xC0\xAF 0\n"),
                                       std::string_view("\xED\xA0\x80 0\n"), std::string_view("a\xE2\x96 0")}) {
        const auto file = dir.write("bad.txt", bad);
        const auto vocab = load_vocabulary(file);
        ASSERT_FALSE(vocab);
        EXPECT_EQ(vocab.error(), "stream did not contain valid UTF-8");
    }
}
