/*
 * Pins the values the program starts from and the way its embedded pages are read. The context and
 * window tests compare the built-in definitions with literal values, so a deliberate change to one
 * of those has to be made here too. The asset tests compress their own small files with Brotli,
 * put them in a table and look them up by path, covering good, missing and corrupt entries.
 * Version parsing and content types are checked as plain input and output.
 */
#include "shell/app_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/page_assets.h"

namespace selvane::shell {
namespace {

TEST(AppContext, HoldsTheIdentityWindowsPermissionsAndSixScripts) {
  IconRgba icon{};
  // One non-zero byte sets this icon apart from a zero-filled one, so the comparison at the end
  // fails if the icon is not passed on.
  icon[3] = 255;
  auto ctx = build_app_context({}, icon);
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.product_name, "Selvane");
  EXPECT_EQ(ctx->config.version, "0.1.19");
  EXPECT_EQ(ctx->config.identifier, "com.orlenfield.selvane");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ctx->package.version, (SemVer{0, 1, 19}));
  EXPECT_EQ(ctx->package.package_name, "selvane");
  EXPECT_TRUE(ctx->config.content_security_policy.empty());
  EXPECT_EQ(ctx->global_api_scripts.size(), 6u);
  EXPECT_EQ(ctx->permissions.granted.size(), 101u);
  EXPECT_EQ(ctx->default_window_icon, icon);
}

TEST(AppContext, WindowDefinitionsInCreationOrder) {
  auto w = window_definitions();
  // The checks below index three entries, so a wrong count has to stop the test here.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].label, "main");
  EXPECT_EQ(w[1].label, "bar");
  EXPECT_EQ(w[2].label, "guide");

  EXPECT_EQ(w[0].page, "index.html");
  EXPECT_EQ(w[0].title, "Selvane");
  EXPECT_EQ(std::pair(w[0].width, w[0].height), std::pair(560.0, 640.0));
  EXPECT_TRUE(w[0].visible && w[0].focus && w[0].resizable && w[0].decorations);
  // Negating the joined flags requires each of them to be false; a failure does not tell which one
  // was set.
  EXPECT_FALSE(w[0].always_on_top || w[0].skip_taskbar || w[0].transparent);

  EXPECT_EQ(w[1].page, "bar.html");
  EXPECT_EQ(w[1].title, kDefaultWindowTitle);
  EXPECT_EQ(std::pair(w[1].width, w[1].height), std::pair(580.0, 108.0));
  EXPECT_FALSE(w[1].visible || w[1].resizable || w[1].focus || w[1].focusable || w[1].decorations ||
               w[1].shadow);
  EXPECT_TRUE(w[1].transparent && w[1].always_on_top && w[1].visible_on_all_workspaces &&
              w[1].skip_taskbar);

  EXPECT_EQ(w[2].page, "guide.html");
  EXPECT_EQ(w[2].title, "Selvane Guide");
  EXPECT_EQ(std::pair(w[2].width, w[2].height), std::pair(820.0, 900.0));
  EXPECT_EQ(w[2].min_width, 420.0);
  // The guide has a least width but no least height, which is an unset optional and not a zero.
  EXPECT_FALSE(w[2].min_height.has_value());
  EXPECT_FALSE(w[2].visible);
  EXPECT_TRUE(w[2].resizable && w[2].decorations && w[2].focusable);
}

TEST(AppContext, VersionTextsParseStrictly) {
  struct Case {
    const char* text;
    std::optional<SemVer> version;
  };
  // Just three dot-separated numbers pass: a missing or empty part, a pre-release or build suffix,
  // letters and a leading zero as in "01.1.1" all give no version.
  const Case cases[] = {
      {"0.1.19", SemVer{0, 1, 19}}, {"10.20.30", SemVer{10, 20, 30}}, {"0.1", std::nullopt},
      {"0.1.19-beta", std::nullopt}, {"0.1.19+b", std::nullopt},       {"01.1.1", std::nullopt},
      {"a.b.c", std::nullopt},       {"", std::nullopt},              {"1..1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.version.has_value()) << c.text;
    // Guards the dereference, since the expectation above does not stop the loop when one side is
    // empty.
    if (v && c.version) {
      EXPECT_EQ(*v, *c.version) << c.text;
    }
  }
}

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // In and out: the encoder reads the buffer's capacity from size and writes back the compressed
  // length, to which the vector is then cut.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(PageAssets, ExactPathLookupDecompressesOnlyTheAskedEntry) {
  // Repeated text shrinks to a tiny stream, so the reader cannot judge the output's size from the
  // entry's length.
  std::string big(200000, 'x');
  auto index = brotli("<p>index</p>");
  auto large = brotli(big);
  std::vector<std::uint8_t> corrupt = {1, 2, 3, 4, 5};
  // Entries point into the vectors above, which must stay alive and unchanged while the table is
  // read. The corrupt entry shares the table with the good ones and must not disturb their
  // lookups.
  const EmbeddedAsset files[] = {{"/index.html", index.data(), index.size()},
                                 {"/big.js", large.data(), large.size()},
                                 {"/broken.css", corrupt.data(), corrupt.size()}};
  EmbeddedAssets assets{files, {}};
  EXPECT_EQ(*read_page_asset(assets, "/index.html"), "<p>index</p>");
  EXPECT_EQ(*read_page_asset(assets, "/big.js"), big);
  EXPECT_EQ(read_page_asset(assets, "index.html").error(), "asset not found: index.html");
  EXPECT_EQ(read_page_asset(assets, "/INDEX.html").error(), "asset not found: /INDEX.html");
  EXPECT_EQ(read_page_asset(assets, "/broken.css").error(), "asset corrupt: /broken.css");
  // Trailing garbage after a complete stream is corrupt too.
  auto padded = index;
  padded.push_back(0);
  const EmbeddedAsset extra[] = {{"/p.html", padded.data(), padded.size()}};
  EXPECT_FALSE(read_page_asset({extra, {}}, "/p.html"));
}

// Browsers refuse to run a module script that is not served with a JavaScript type. A path without
// an extension falls back to plain bytes.
TEST(PageAssets, ModuleScriptsAreServedAsJavaScript) {
  EXPECT_EQ(content_type_for("/assets/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace selvane::shell
