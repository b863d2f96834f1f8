/*
 * Checks is_loopback_url against a table of URLs and prints the URL of each mismatch.
 */
#include "net/loopback.h"

#include <gtest/gtest.h>

#include <utility>

namespace selvane::net {
namespace {

TEST(Loopback, OnlyThisMachinesOwnHostsAreLoopback) {
  // The host counts as a whole: 127.0.0.1.example.test only begins like a loopback address, and
  // the short form 127.1 is refused too.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:11434", true},  {"http://localhost/x", true}, {"http://[::1]:80", true},
      {"http://127.5.5.5", true},        {"https://api.groq.com", false},
      {"http://127.0.0.1.example.test", false}, {"http://127.1", false},
      {"http://user@10.0.0.1", false},   {"no-scheme", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_url(url), loopback) << url;
}

}  // namespace
}  // namespace selvane::net
