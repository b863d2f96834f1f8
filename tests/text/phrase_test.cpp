#include "text/phrase.h"

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include "text/marks.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace selvane::text {
namespace {

struct BoundaryCase {
  const char* text;
  std::size_t pos;
  bool boundary;
};

TEST(WordBoundary, TableOfCases) {
  const BoundaryCase cases[] = {
      {"abc", 0, true},
      {"abc", 3, true},
      {"abc", 9, true},          // beyond the end
      {"a1", 1, false},          // letter and digit
      {"12", 1, false},
      {"\xC3\xA9t", 2, false},   // 'é' then 't'
      {"a-b", 1, true},
      {".a", 1, true},
      {"a b", 1, true},
      {"a_b", 1, true},          // underscore is not alphanumeric
      {"\xD9\x83\xD8\xAA", 2, false},          // two Arabic letters
      {"\xD9\x83\xD9\x8E", 2, false},          // Arabic letter + fatha (Alphabetic)
      {"\xD9\x83\xD8\x9F", 2, true},           // Arabic letter + Arabic question mark
      {"x\xC2\xB2", 1, false},                 // superscript two is No
      {"x\xE2\x85\xA0", 1, false},             // Roman numeral one is Nl
      {"\xE4\xB8\xAD\xE6\x96\x87", 3, false},  // two CJK ideographs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_word_boundary(c.text, c.pos), c.boundary) << c.text << " @" << c.pos;
  }
}

struct ReplaceCase {
  const char* text;
  const char* phrase;
  const char* replacement;
  const char* expected;
};

TEST(ReplacePhrase, TableOfCases) {
  const ReplaceCase cases[] = {
      {"a new line b", "new line", "\n", "a \n b"},
      {"a new linen", "new line", "\n", "a new linen"},
      {"NEW LINE and New Line", "new line", "|", "| and |"},
      {"anew line", "new line", "|", "anew line"},
      {"TEH END", "teh", "the", "the END"},
      {"text", "", "x", "text"},
      {"a b  c", " ", "_", "a_b__c"},
      {"aaa", "aa", "b", "aaa"},             // no boundary inside a word
      {"aa aa", "aa", "b", "b b"},
      {"x new new line", "new", "N", "x N N line"},
      // Replacements are not scanned again.
      {"foo", "foo", "foo foo", "foo foo"},
      // Two-character lower-case mapping of U+0130.
      {"\xC4\xB0stanbul", "istanbul", "X", "\xC4\xB0stanbul"},
      {"\xC4\xB0stanbul", "\xC4\xB0stanbul", "X", "X"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "X", "X"},
      // ß lowers to itself; ẞ (U+1E9E) lowers to ß.
      {"Stra\xC3\x9F" "e", "STRASSE", "X", "Stra\xC3\x9F" "e"},
      {"STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e", "X", "X"},
      // Case-insensitive beyond ASCII.
      {"sch\xC3\xB6n \xC3\xBC" "ber alles", "SCH\xC3\x96N \xC3\x9C" "BER", "X", "X alles"},
      {"sch\xC3\xB6n \xC3\xBC" "berall", "sch\xC3\xB6n \xC3\xBC" "ber", "X", "sch\xC3\xB6n \xC3\xBC" "berall"},
      // Greek: a phrase ending in capital sigma lowers to final sigma and
      // misses the same word in capitals, whose sigma lowers alone to σ.
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "X", "X"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "X",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"\xE1\xBD\x81\xCE\xB4\xCE\xBF\xCF\x83", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "X",
       "\xE1\xBD\x81\xCE\xB4\xCE\xBF\xCF\x83"},
      // Arabic: a mark after the word's letters is part of the word.
      {"\xD9\x83\xD8\xAA\xD8\xA8 \xD9\x83\xD8\xAA\xD8\xA8\xD9\x8E", "\xD9\x83\xD8\xAA\xD8\xA8", "X",
       "X \xD9\x83\xD8\xAA\xD8\xA8\xD9\x8E"},
      // Invalid bytes pass through untouched.
      {"a\xFF new line \xC3", "new line", "|", "a\xFF | \xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_phrase(c.text, c.phrase, c.replacement), c.expected)
        << "text=" << c.text << " phrase=" << c.phrase;
  }
}

TEST(ReplacePhrase, UserLocaleDoesNotChangeResults) {
  char saved[ULOC_FULLNAME_CAPACITY] = {};
  std::snprintf(saved, sizeof saved, "%s", uloc_getDefault());
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // In Turkish 'I' lowers to dotless ı; in the root locale it lowers to 'i'.
  EXPECT_EQ(replace_phrase("INBOX", "inbox", "x"), "x");
  EXPECT_EQ(replace_phrase("\xC4\xB0NBOX", "inbox", "x"), "\xC4\xB0NBOX");
  EXPECT_EQ(lower_string("I\xC3\x84"), "i\xC3\xA4");
  EXPECT_EQ(capitalize_first("istanbul"), "Istanbul");
  uloc_setDefault(saved, &status);
}

TEST(LowerString, FinalSigmaAndFullMappings) {
  // ΟΔΟΣ → οδος with a final sigma; Σ alone → σ.
  EXPECT_EQ(lower_string("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(lower_string("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(lower_string("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(lower_string("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(lower_string("ABC def"), "abc def");
  const CaseMapping sigma = lower_char(U'\u03A3');
  ASSERT_EQ(sigma.size, 1);
  EXPECT_EQ(sigma.cps[0], U'\u03C3');
  const CaseMapping dotted = lower_char(U'\u0130');
  ASSERT_EQ(dotted.size, 2);
  EXPECT_EQ(dotted.cps[1], U'\u0307');
}

struct FindCase {
  const char* text;
  const char* phrase;
  std::optional<std::size_t> at;
};

TEST(RfindPhraseCi, TableOfCases) {
  const FindCase cases[] = {
      {"Delete that. delete THAT now", "delete that", 13},
      {"scratch thatch", "scratch that", 0},
      {"short", "longer phrase", std::nullopt},
      {"abc", "abc", 0},
      {"xyz", "abc", std::nullopt},
      {"\xC3\x89 make it", "MAKE IT", 3},
      {"\xC3\xA9", "\xC3\x89", std::nullopt},  // only A-Z fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfind_phrase_ci(c.text, c.phrase), c.at) << c.text << " / " << c.phrase;
  }
}

TEST(PhraseMatchesAt, LongPhrasesCompareLikeShortOnes) {
  // Lengths around the 16-byte block size, with one differing byte placed at
  // every position in turn and case differences everywhere else.
  for (std::size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
    std::string phrase;
    for (std::size_t i = 0; i < n; ++i) phrase.push_back(static_cast<char>('a' + i % 26));
    std::string text = "@@" + phrase + "@@";
    for (std::size_t i = 2; i < 2 + n; ++i) text[i] = static_cast<char>(text[i] - 0x20);
    EXPECT_TRUE(phrase_matches_at(text, 2, phrase)) << n;
    for (std::size_t k = 0; k < n; ++k) {
      std::string bad = text;
      bad[2 + k] = '!';
      EXPECT_FALSE(phrase_matches_at(bad, 2, phrase)) << n << " @" << k;
    }
  }
  // Bytes beyond A-Z never fold: '@' (0x40) and '`' (0x60) differ by 0x20.
  EXPECT_FALSE(phrase_matches_at("@", 0, "`"));
  EXPECT_FALSE(phrase_matches_at("[", 0, "{"));
}

TEST(CapitalizeFirst, TableOfCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" hello", " hello"},
      {"hello world", "Hello world"},
      {"\xC3\xA9lan", "\xC3\x89lan"},
      {"\xC3\x9Ftest", "SStest"},
      {"1st", "1st"},
      {"\xCF\x82x", "\xCE\xA3x"},               // final sigma upper-cases to Σ
      {"\xC7\x86x", "\xC7\x84x"},               // dž → DŽ, not the title form Dž
      {"\xEF\xAC\x81le", "FIle"},               // ligature fi → FI
      {"\xD9\x83\xD8\xAA", "\xD9\x83\xD8\xAA"},  // Arabic has no case
      {"\xFFx", "\xFFx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalize_first(in), out) << in;
}

TEST(Utf8, DecodeBeforeMatchesForwardDecoding) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  std::vector<std::size_t> ends;
  for (std::size_t p = 0; p < s.size();) {
    p += decode_at(s, p).len;
    ends.push_back(p);
  }
  EXPECT_EQ(ends, (std::vector<std::size_t>{1, 3, 6, 10, 11}));
  for (std::size_t i = 1; i < ends.size(); ++i) {
    EXPECT_EQ(decode_before(s, ends[i]).len, ends[i] - ends[i - 1]);
  }
  // Overlong, surrogate and truncated forms are single invalid bytes.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF5\x80\x80\x80"}) {
    const Utf8Char c = decode_at(bad, 0);
    EXPECT_EQ(c.len, 1u) << bad;
    EXPECT_TRUE(is_invalid_byte(c.cp));
  }
}

TEST(Marks, SetsHoldTheirMembers) {
  EXPECT_TRUE(is_clause_mark(U':'));
  EXPECT_FALSE(is_closing_mark(U':'));
  EXPECT_FALSE(is_closing_mark(U';'));
  EXPECT_TRUE(is_closing_mark(U'\u061B'));
  EXPECT_TRUE(is_clause_mark(U'\u06D4'));
  EXPECT_FALSE(is_sentence_end_mark(U'\u061F'));
  EXPECT_FALSE(is_clause_mark(U'-'));
}

TEST(Unicode, ClassesAndTrim) {
  for (char32_t cp : {U'\u0085', U'\u00A0', U'\u1680', U'\u2007', U'\u202F', U'\u3000', U'\u2029'})
    EXPECT_TRUE(is_white_space(cp)) << static_cast<unsigned>(cp);
  for (char32_t cp : {U'\u200B', U'\u180E', U'\uFEFF', U'_'}) EXPECT_FALSE(is_white_space(cp));
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 x \xC2\xA0\n"), "x");
  EXPECT_EQ(trim_white_space_end(" x \t"), " x");
  EXPECT_EQ(trim_white_space_start(" x \t"), "x \t");
  EXPECT_EQ(trim_non_alphanumeric("(\xC3\xA9t\xC3\xA9)..."), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(trim_non_alphanumeric("?!"), "");
}

}  // namespace
}  // namespace selvane::text
