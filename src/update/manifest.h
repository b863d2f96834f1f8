#pragma once
// The update manifest ("latest.json") and the decision whether it offers an
// update to the running version. Pure.
//
// Form: {"version": "0.1.20", "notes": "...", "pub_date": "...",
//        "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace selvane::update {

inline constexpr std::string_view kThisPlatform = "linux-x86_64";

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // https only
  std::string signature;  // minisign signature text (possibly base64-wrapped)
  std::string raw_manifest;
};

// Nothing when the manifest's version is not newer than `running`. A manifest
// without a package for `platform` is an error whose text mentions the
// "fallback platform", which the settings page treats as up to date.
Result<std::optional<UpdateOffer>> evaluate_manifest(std::string_view manifest_json,
                                                     std::string_view running,
                                                     std::string_view platform = kThisPlatform);

}  // namespace selvane::update
