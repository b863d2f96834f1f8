#include "onnx/parakeet/text_cleanup.h"

#include <gtest/gtest.h>

using mendrith::onnx::parakeet::clean_transcript;

TEST(CleanTranscript, Spacing) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {" Hello world .", "Hello world."},
        {"  Hello", " Hello"},
        {" Hello\tworld", "Hello world"},
        {"a  b", "a b"},
        {" ", ""},
        {"", ""},
        {"plain", "plain"},
        {"end ", "end"},
        {"a ,b", "a,b"},
        {"a \n\nb", "a b"},
        {"a - b", "a- b"},
        {"x _y", "x _y"},          // connector punctuation is a word character
        {"x 9", "x 9"},
        {"\ta", "a"},
        // Unicode white space and word characters, not ASCII only
        {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},
        {"a\xC2\xA0" "b", "a b"},                         // no-break space before a word
        {"a\xE3\x80\x80\xE6\x97\xA5", "a \xE6\x97\xA5"},  // ideographic space before a CJK letter
        {"a\xE2\x80\x83!", "a!"},                          // em space before punctuation
        {"\xC2\xA0" "a", "a"},                             // first character
        {"a \xCC\x81", "a \xCC\x81"},                      // a combining mark counts as a word character
        {"a \xE2\x82\xAC", "a\xE2\x82\xAC"},               // a symbol does not
    };
    for (const auto& c : cases) EXPECT_EQ(clean_transcript(c.in), c.out) << '"' << c.in << '"';
}
