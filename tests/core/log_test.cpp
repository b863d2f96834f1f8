// The log writer: whole "[selvane] " lines, one write each, never interleaved.
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"

namespace selvane {
namespace {

// Sends standard error into a file for the life of the object.
class StderrToFile {
 public:
  // Keeps a duplicate of descriptor 2 in saved_ and then points descriptor 2 itself at the file,
  // so text is caught whether it comes through stdio or a direct write.
  explicit StderrToFile(const std::filesystem::path& path) {
    // Text buffered earlier must leave before the switch, or it would turn up in the captured
    // file.
    fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* f = std::fopen(path.c_str(), "w");
    ::dup2(fileno(f), STDERR_FILENO);
    // Descriptor 2 now holds its own reference to the open file, so closing the stream does not
    // end the redirection.
    std::fclose(f);
  }
  ~StderrToFile() {
    // Flushed while descriptor 2 still leads to the file, so that late text is captured too.
    fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Cuts at each line feed and drops it; "a\nb" gives "a" and "b<no line feed>", so an unfinished
// last line cannot equal an expected one.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line feed>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Log, OneLineWithThePrefix) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "stderr.txt";
  {
    StderrToFile redirect(path);
    log_line("hello");
    logf("{} bytes in {} ms", 12, 345);
  }
  EXPECT_EQ(testing::read_file(path), "[selvane] hello\n[selvane] 12 bytes in 345 ms\n");
}

TEST(Log, TwoThreadsAtOnceProduceWholeLines) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "stderr.txt";
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  constexpr int kLines = 300;
  {
    StderrToFile redirect(path);
    std::thread t1([&] {
      for (int i = 0; i < kLines; ++i) log_line(a);
    });
    std::thread t2([&] {
      for (int i = 0; i < kLines; ++i) log_line(b);
    });
    t1.join();
    t2.join();
  }
  const auto lines = split_lines(testing::read_file(path));
  ASSERT_EQ(lines.size(), 2u * kLines);
  int as = 0, bs = 0;
  for (const auto& line : lines) {
    if (line == "[selvane] " + a) ++as;
    else if (line == "[selvane] " + b) ++bs;
    else ADD_FAILURE() << "torn line: " << line.substr(0, 80);
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

}  // namespace
}  // namespace selvane
