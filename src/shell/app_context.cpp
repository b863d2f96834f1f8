/*
 * Fills the AppContext at start-up from compile-time constants and from the window, updater,
 * permission and script functions, and turns the version text into numbers on the way.
 * parse_semver cuts the text at its first two dots and gives each piece to parse_number, whose
 * error names the whole text rather than the piece.
 */
#include "shell/app_context.h"

#include <charconv>

#include "shell/page_api_scripts.h"

namespace selvane::shell {
namespace {

Result<std::uint64_t> parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  bool leading_zero = part.size() > 1 && part.front() == '0';
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || leading_zero)
    return fail("invalid version \"" + std::string(whole) + "\"");
  return value;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto first = text.find('.');
  // Without a first dot, second becomes npos as well, so the one test below covers both.
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return fail("invalid version \"" + std::string(text) + "\"");
  auto major = parse_number(text.substr(0, first), text);
  auto minor = parse_number(text.substr(first + 1, second - first - 1), text);
  auto patch = parse_number(text.substr(second + 1), text);
  if (!major) return fail(major.error());
  if (!minor) return fail(minor.error());
  if (!patch) return fail(patch.error());
  return SemVer{*major, *minor, *patch};
}

Result<AppContext> build_app_context(EmbeddedAssets assets, const IconRgba& icon) {
  AppContext ctx;
  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = SELVANE_VERSION;
  ctx.config.identifier = std::string(kIdentifier);
  ctx.config.windows = window_definitions();
  ctx.config.updater = update::updater_settings();

  auto version = parse_semver(ctx.config.version);
  if (!version) return fail(version.error());
  ctx.package.name = ctx.config.product_name;
  ctx.package.version = *version;
  ctx.package.version_text = ctx.config.version;
  ctx.package.authors = "you";
  ctx.package.description = "A desktop application";
  ctx.package.package_name = "selvane";

  ctx.assets = assets;
  ctx.default_window_icon = icon;
  ctx.permissions = default_page_permissions();
  ctx.global_api_scripts = global_api_scripts();
  return ctx;
}

}  // namespace selvane::shell
