#include "text/cleanup.h"

#include <gtest/gtest.h>

namespace selvane::text {
namespace {

using Case = std::pair<const char*, const char*>;

TEST(StripHallucinations, TableOfCases) {
  const Case cases[] = {
      {"Thank you.", ""},
      {"See you tomorrow. Thank you. Thanks for watching!", "See you tomorrow."},
      {"Great. THANK YOU SO MUCH!!", "Great."},
      {"  please subscribe  ", ""},
      {"Thank you for the help.", "Thank you for the help."},
      {"thank you thank you", "thank you thank you"},
      {"Version 2.0 thank you", "Version 2.0 thank you"},
      {"", ""},
      {" \t\n ", ""},
      {"thank you, very much", "thank you, very much"},
      {"I said thank you", "I said thank you"},
      {"Done! (thank you)", "Done!"},
      {"Done?  Thank you very much...  ", "Done?"},
      {"Ok. Thanks for listening. Thank you for watching.", "Ok."},
      // Non-breaking and ideographic spaces count as white space.
      {"\xC2\xA0Hi. Thank you.\xE3\x80\x80", "Hi."},
      // The final-sigma rule of string lowering cannot turn Greek into a phrase.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3. Thank you", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_hallucinations(in), out) << in;
}

TEST(IsFillerWord, TableOfCases) {
  const std::pair<const char*, bool> cases[] = {
      {"Um,", true},    {"uhh...", true},    {"(hmm)", true},  {"ERM", true},  {"uh", true},
      {"uhhh", false},  {"umm-hmm", false},  {"humm", false},  {"...", false}, {"", false},
      {"um2", false},   {"\xC3\xBCm", false},
  };
  for (const auto& [word, filler] : cases) EXPECT_EQ(is_filler_word(word), filler) << word;
}

TEST(TidyPunctuationSpacing, TableOfCases) {
  const Case cases[] = {
      {"Hello , world .", "Hello, world."},
      {"Wait ... what", "Wait... what"},
      {"  ?", "?"},
      {"a \n.", "a \n."},
      {"a\t.", "a\t."},
      {"a\xC2\xA0.", "a\xC2\xA0."},
      {"a  \xD8\x9F", "a\xD8\x9F"},           // Arabic question mark
      {"x \xD8\x8C y \xDB\x94", "x\xD8\x8C y\xDB\x94"},  // Arabic comma and full stop
      {"a : b ; c", "a: b; c"},
      {"a - b", "a - b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tidy_punctuation_spacing(in), out) << in;
}

struct CleanCase {
  const char* text;
  PairList dictionary;
  const char* expected;
};

TEST(CleanTranscript, TableOfCases) {
  const CleanCase cases[] = {
      {"um so  uh I think\nit works , right ?", {}, "So I think it works, right?"},
      {"teh cat", {{"teh", "the"}}, "The cat"},
      {"tehran", {{"teh", "the"}}, "Tehran"},
      {"Um.", {}, ""},
      {"Thank you. Thanks for watching!", {}, ""},
      {"  \n ", {}, ""},
      // Pairs apply in order, each on the result before it.
      {"gpt for", {{"gpt", "GPT four"}, {"four", "4"}}, "GPT 4 for"},
      // Empty heard text is skipped; a space is not.
      {"a b", {{"", "x"}, {" ", "-"}}, "A-b"},
      // Line breaks from a correct text become single spaces.
      {"sig here", {{"sig", "Best\n\nregards"}}, "Best regards here"},
      // Unicode case-insensitive dictionary with the capital from the end step.
      {"\xC3\x9C" "BER alles", {{"\xC3\xBC" "ber", "\xC3\xBC" "ber"}}, "\xC3\x9C" "ber alles"},
      {"stra\xC3\x9F" "e hier", {}, "Stra\xC3\x9F" "e hier"},
      {"\xC3\x9F", {}, "SS"},
      {"\xD9\x87\xD9\x84 \xD8\x9F", {}, "\xD9\x87\xD9\x84\xD8\x9F"},
      // A dictionary entry bringing in a filler: it is dropped afterwards.
      {"well you know", {{"you know", "um"}}, "Well"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_transcript(c.text, c.dictionary), c.expected) << c.text;
}

}  // namespace
}  // namespace selvane::text
