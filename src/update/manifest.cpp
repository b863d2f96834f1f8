/*
 * Decides whether a manifest offers an update: it parses the JSON, compares the two versions, and
 * only then looks for the platform's package. Because of that order, a manifest that is not newer
 * gives an empty success even when it has no entry for the platform.
 */
#include "update/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "update/semver.h"

namespace selvane::update {

Result<std::optional<UpdateOffer>> evaluate_manifest(std::string_view manifest_json,
                                                     std::string_view running,
                                                     std::string_view platform) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw, so it
  // ends as an ordinary failure.
  nlohmann::json j = nlohmann::json::parse(manifest_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("the update manifest is not valid JSON");
  auto version_it = j.find("version");
  if (version_it == j.end() || !version_it->is_string())
    return fail("the update manifest names no version");
  const std::string version = version_it->get<std::string>();
  auto offered = parse_version(version);
  if (!offered) return fail(fmt::format("the update manifest's version {} is not a semantic version", version));
  auto current = parse_version(running);
  if (!current) return fail(fmt::format("the running version {} is not a semantic version", running));
  // Equal counts as not newer: 0.1.20 offered to a running 0.1.20 compares as 0 and gives no
  // offer.
  if (compare_versions(*offered, *current) <= 0) return std::optional<UpdateOffer>();

  auto platforms = j.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != j.end() && platforms->is_object()) {
    auto p = platforms->find(std::string(platform));
    if (p != platforms->end()) entry = &*p;
  }
  if (!entry)
    return fail(fmt::format(
        "the platform {} was not found in the update manifest, nor its fallback platform", platform));
  // Each contains() must come before its [] because indexing a const object by an absent key is
  // undefined.
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string())
    return fail(fmt::format("the update manifest's entry for {} needs a url and a signature", platform));

  UpdateOffer offer;
  offer.version = version;
  offer.url = (*entry)["url"].get<std::string>();
  if (!offer.url.starts_with("https://"))
    return fail("the update package must be fetched over HTTPS");
  offer.signature = (*entry)["signature"].get<std::string>();
  // Notes and date are optional, so a value of another type is skipped and does not fail the
  // offer.
  if (auto n = j.find("notes"); n != j.end() && n->is_string()) offer.notes = n->get<std::string>();
  if (auto d = j.find("pub_date"); d != j.end() && d->is_string()) offer.date = d->get<std::string>();
  offer.raw_manifest = std::string(manifest_json);
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace selvane::update
