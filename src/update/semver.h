#pragma once
// Strict semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their
// precedence. No leading "v", no leading zeros in numeric parts.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  // Build metadata is parsed but plays no part in precedence.
};

std::optional<Version> parse_version(std::string_view text);
// Precedence: <0 when a is older than b, 0 when equal, >0 when newer.
int compare_versions(const Version& a, const Version& b);

}  // namespace selvane::update
