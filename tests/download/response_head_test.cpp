// The pure pieces of a download: the reply's head and the place of an archive
// entry.
#include "download/response_head.h"

#include <gtest/gtest.h>

#include <vector>

#include "download/archive_paths.h"

namespace selvane::download {
namespace {

// Feeds the lines of a case one by one and compares the state after the last. The blank line
// completes a head unless another reply is to follow, as after the 100 reply or a 3xx status with
// a non-empty Location. A 201 with a Location is therefore complete.
TEST(ResponseHead, TheLastHeadBeforeTheBodyCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool completes;  // the last line completes a head the body follows
    long status;
    // Has no value both when no length was sent and when it cannot be read, so "abc" does not turn
    // into 0. Blanks and a plus sign are accepted, as "\t+42 " gives 42, and of two lengths, 5 and
    // 7, the first is kept.
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1234\r\n", "\r\n"}, true, 200, 1234},
      {"name in any case, spaces around", {"HTTP/2 200\r\n", "content-LENGTH: \t+42 \r\n", "\r\n"}, true, 200, 42},
      {"unreadable length", {"HTTP/1.1 200 OK\r\n", "Content-Length: abc\r\n", "\r\n"}, true, 200, std::nullopt},
      {"no length", {"HTTP/1.1 200 OK\r\n", "Content-Type: x\r\n", "\r\n"}, true, 200, std::nullopt},
      {"first of two", {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 7\r\n", "\r\n"}, true, 200, 5},
      {"a field that only starts like it", {"HTTP/1.1 200 OK\r\n", "Content-Length-X: 5\r\n", "\r\n"}, true, 200,
       std::nullopt},
      {"interim reply", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, false, 100, std::nullopt},
      {"followed redirect",
       {"HTTP/1.1 302 Found\r\n", "Location: https://x/y\r\n", "Content-Length: 9\r\n", "\r\n"}, false, 302, 9},
      {"after a redirect",
       {"HTTP/1.1 302 Found\r\n", "Location: https://x/y\r\n", "Content-Length: 9\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "\r\n"},
       true, 200, std::nullopt},
      {"redirect without a place to go", {"HTTP/1.1 302 Found\r\n", "\r\n"}, true, 302, std::nullopt},
      // libcurl follows every 3xx with a Location, not only the usual five.
      {"300 with a place to go", {"HTTP/1.1 300 Multiple Choices\r\n", "Location: /a\r\n", "\r\n"}, false, 300,
       std::nullopt},
      {"304 with a place to go", {"HTTP/1.1 304 Not Modified\r\n", "location:/a\r\n", "\r\n"}, false, 304,
       std::nullopt},
      {"305 with a place to go", {"HTTP/1.1 305 Use Proxy\r\n", "Location: /a\r\n", "\r\n"}, false, 305,
       std::nullopt},
      {"306 with a place to go", {"HTTP/1.1 306 \r\n", "Location: /a\r\n", "\r\n"}, false, 306, std::nullopt},
      {"an empty place to go is none", {"HTTP/1.1 301 Moved\r\n", "Location: \t \r\n", "\r\n"}, true, 301,
       std::nullopt},
      {"a later place to go counts",
       {"HTTP/1.1 301 Moved\r\n", "Location:\r\n", "Location: /b\r\n", "\r\n"}, false, 301, std::nullopt},
      {"no redirect outside 3xx", {"HTTP/1.1 201 Created\r\n", "Location: /a\r\n", "\r\n"}, true, 201,
       std::nullopt},
      {"error status", {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 3\r\n", "\r\n"}, true, 404, 3},
      {"head not ended yet", {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"}, false, 200, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResponseHead head;
    bool completed = false;
    // Each answer overwrites the one before, so only that of the last line is checked. In "after a
    // redirect" the second status line must drop the length 9 of the first head, or the 200 reply
    // would be reported with a length it never sent.
    for (const auto& line : c.lines) completed = head.feed(line);
    EXPECT_EQ(completed, c.completes);
    EXPECT_EQ(head.status(), c.status);
    EXPECT_EQ(head.length(), c.length);
  }
}

// Sorts entry names against the folder "model" by whole path components, which puts "model2/x"
// outside though it begins with the same letters. Steps of "." are dropped, so
// "./model/./sub/b.txt" becomes "model/sub/b.txt". The names with a ".." or a leading slash are
// refused, even "docs/..", which never enters the folder.
TEST(EntryPlace, RootOutsideInsideAndRefused) {
  using Kind = EntryPlace::Kind;
  const std::string folder = "model";
  struct Case {
    const char* name;
    Kind kind;
    // Still begins with the folder name for Inside, and is empty for the other kinds.
    const char* relative;
  } cases[] = {
      {"", Kind::Root, ""},
      {".", Kind::Root, ""},
      {"./", Kind::Root, ""},
      {"././", Kind::Root, ""},
      {"model", Kind::Inside, "model"},
      {"./model/", Kind::Inside, "model"},
      {"model/a.onnx", Kind::Inside, "model/a.onnx"},
      {"./model/./sub/b.txt", Kind::Inside, "model/sub/b.txt"},
      {"README", Kind::Outside, ""},
      {"./README", Kind::Outside, ""},
      {"models/x", Kind::Outside, ""},
      {"model2/x", Kind::Outside, ""},
      {"model/../x", Kind::Refused, ""},
      {"../model/x", Kind::Refused, ""},
      {"docs/..", Kind::Refused, ""},
      {"/model/x", Kind::Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryPlace place = place_of_entry(c.name, folder);
    EXPECT_EQ(place.kind, c.kind);
    // Paths compare element by element, and a trailing slash adds an empty element, so "./model/"
    // passes only if its slash was removed.
    EXPECT_EQ(place.relative, std::filesystem::path(c.relative));
  }
}

}  // namespace
}  // namespace selvane::download
