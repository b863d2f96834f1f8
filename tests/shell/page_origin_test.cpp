#include "shell/page_origin.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

TEST(PageOrigin, PageUrlsLiveUnderTheProgramsOwnScheme) {
  EXPECT_EQ(page_url("index.html"), "selvane-app://localhost/index.html");
  EXPECT_EQ(page_url("/bar.html"), "selvane-app://localhost/bar.html");
}

TEST(PageOrigin, OnlyTheProgramsOwnAddressesCountAsOwn) {
  struct Case {
    const char* uri;
    bool own;
  };
  // The refused rows include hosts that merely begin with localhost, localhost as user name before
  // another host, an added port, and the right prefix buried inside another address.
  const Case cases[] = {
      {"selvane-app://localhost/index.html", true},
      {"selvane-app://localhost/assets/x.js?y#z", true},
      {"selvane-app://localhost.evil.example/index.html", false},
      {"selvane-app://localhost@evil.example/index.html", false},
      {"selvane-app://localhost:8080/index.html", false},
      {"selvane-app://evil/index.html", false},
      {"selvane-app:/localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://selvane-app.example/", false},
      {"data:text/html,<p>selvane-app://localhost/</p>", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page_uri(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace selvane::shell
