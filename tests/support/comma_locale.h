#pragma once
// A locale whose decimal point is a comma (de_DE.UTF-8), for tests that show
// numbers read and written the same under every locale: GTK sets the
// process locale from the user's environment, and the C library's number
// parsers and printers follow it.
//
// The machine's own de_DE.UTF-8 is used when it has one (scripts/setup makes
// it). Otherwise it is compiled once from the system's locale sources
// (Debian's `locales`) into a folder under $TMPDIR and found through
// LOCPATH. ScopedLocale sets a locale for the whole process and puts the
// earlier one back; use it while no other thread of the test runs.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace selvane::testing {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, before_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string before_;
  bool ok_ = false;
};

namespace detail {

inline bool comma_locale_loads() {
  ScopedLocale locale(kCommaLocale);
  return locale.ok() && std::string(std::localeconv()->decimal_point) == ",";
}

// Compiles the locale into <tmp>/selvane-test-locales-<uid> unless an
// earlier run did; a staging folder renamed into place keeps test processes
// that run at once from reading a half-written one.
inline std::string make_private_comma_locale() {
  namespace fs = std::filesystem;
  const char* base = std::getenv("TMPDIR");
  const fs::path tmp = base && *base ? base : "/tmp";
  const fs::path home = tmp / ("selvane-test-locales-" + std::to_string(::getuid()));
  if (!fs::exists(home / kCommaLocale / "LC_NUMERIC")) {
    std::string staging = (tmp / "selvane-test-locales-XXXXXX").string();
    if (!::mkdtemp(staging.data())) return "cannot make a folder under " + tmp.string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (fs::path(staging) / kCommaLocale).string() +
                                "' >/dev/null 2>&1";
    (void)std::system(command.c_str());  // warnings give a non-zero status; the files tell
    std::error_code ec;
    if (!fs::exists(fs::path(staging) / kCommaLocale / "LC_NUMERIC")) {
      fs::remove_all(staging, ec);
      return "localedef could not make de_DE.UTF-8 (is Debian's `locales` package installed?)";
    }
    fs::rename(staging, home, ec);
    if (ec) fs::remove_all(staging, ec);  // another process put its copy in place first
  }
  ::setenv("LOCPATH", home.c_str(), 1);
  return comma_locale_loads() ? "" : "de_DE.UTF-8 made in " + home.string() + " does not load";
}

}  // namespace detail

// Empty when kCommaLocale can be set; otherwise why not.
inline const std::string& comma_locale_problem() {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] {
    if (!detail::comma_locale_loads()) problem = detail::make_private_comma_locale();
  });
  return problem;
}

// Runs each test of a suite under the locale named by its parameter.
class UnderLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == kCommaLocale && !comma_locale_problem().empty())
      GTEST_SKIP() << "no decimal-comma locale: " << comma_locale_problem();
    locale_.emplace(GetParam());
    ASSERT_TRUE(locale_->ok()) << GetParam();
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::optional<ScopedLocale> locale_;
};

inline std::string locale_test_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string name;
  for (const char* c = info.param; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

}  // namespace selvane::testing
