/*
 * Turns 16 random bytes into a text of 32 digits and compares such texts without stopping at the
 * first difference.
 */
#include "shell/page_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace selvane::shell {

std::string new_page_secret() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `got`; another error gives the empty secret.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool page_secret_matches(std::string_view expected, std::string_view given) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace selvane::shell
