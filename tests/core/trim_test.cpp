#include "core/trim.h"

#include <gtest/gtest.h>

namespace selvane {
namespace {

TEST(Trim, UnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  a b \t\n", "a b"},
      {"\r\v\f x \x0b", "x"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},             // NBSP, ideographic space
      {"\xe2\x80\x83 x \xe2\x80\xa8", "x"},       // em space, line separator
      {"\xc2\x85x", "x"},                         // next line
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},         // zero width space is not white space
      {"caf\xc3\xa9 ", "caf\xc3\xa9"},
      {" \xff ", "\xff"},
      {"\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},  // an overlong space is no space
      {" \xe2\x80", "\xe2\x80"},                   // a cut sequence at the end stays
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

}  // namespace
}  // namespace selvane
