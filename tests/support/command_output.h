#pragma once
// What a shell command writes to its standard output (tests only).
#include <cstdio>
#include <string>

namespace selvane::testing {

inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[1024];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace selvane::testing
