// The start-up context: the page table, the window icon and the fixed definitions.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "main/context.hpp"
#include "main/page_table.hpp"
#include "main/window_icon.hpp"

namespace jorvel {
namespace {

std::string read_page_file() {
  std::ifstream in(JORVEL_PAGE_PATH, std::ios::binary);
  EXPECT_TRUE(in.good()) << JORVEL_PAGE_PATH;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a fresh context for each test that calls it, from the embedded page table; the table is
// moved into a unique_ptr to const, so the context owns it and the test cannot change it.
AppContext context() {
  auto built = build_context(std::make_unique<const PageTable>(embedded_page_table()));
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

TEST(PageTable, IndexDecompressesToThePageFileByteForByte) {
  const auto ctx = context();
  // load gives a Result wrapping an optional page, so there are three outcomes: an error for data
  // that cannot be decoded, an empty optional for a path the table does not hold, or the page
  // itself.
  auto page = ctx.pages->load("/index.html");
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_TRUE(page.value().has_value());
  const std::string expected = read_page_file();
  ASSERT_FALSE(expected.empty());
  // Compared through EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints only the message
  // instead of both whole pages.
  EXPECT_TRUE(page.value()->bytes == expected) << "the served page differs from the file";
  EXPECT_EQ(page.value()->mime_type, "text/html; charset=utf-8");

  // Stored compressed: well under the page's own size.
  const auto table = embedded_page_table();
  // The table holds exactly one entry, whose compressed bytes must be under half the decompressed
  // size: a 10000-byte page must be stored in fewer than 5000 bytes.
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_LT(table.entries()[0].brotli.size(), expected.size() / 2);
}

TEST(PageTable, NoOtherPathFindsAnything) {
  const auto table = embedded_page_table();
  // Each path differs from "/index.html" in one way: no leading slash, case, a trailing or doubled
  // slash, a query, a parent step or another name. Every one must give ok with an empty optional,
  // so an unknown path is not an error.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                           "//index.html", "/index.html?x=1", "/../index.html", "/favicon.ico"}) {
    auto page = table.load(path);
    ASSERT_TRUE(page.ok()) << path;
    EXPECT_FALSE(page.value().has_value()) << path;
  }
}

TEST(PageTable, CorruptOrTruncatedDataIsAnErrorNotAPage) {
  const auto good = embedded_page_table().entries()[0].brotli;
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  // Keeps the first half of the valid stream: a 1000-byte stream becomes 500 bytes that end
  // mid-stream.
  const auto truncated = good.first(good.size() / 2);
  // The whole valid stream plus one byte after its end, so a decoder that stops at the stream's
  // end without checking for leftover input would wrongly accept it.
  std::vector<std::uint8_t> trailing(good.begin(), good.end());
  trailing.push_back(0x00);
  // The fourth case, an empty span, holds no stream at all. Unlike the one-byte empty stream
  // tested below, it must be an error.
  const std::span<const std::uint8_t> cases[] = {garbage, truncated, trailing, {}};
  for (const auto& data : cases) {
    // A one-entry table per case, built on the borrowed span. Each load must fail, rather than
    // give a page or an empty optional.
    PageTable table({{"/index.html", data, "text/html"}});
    auto page = table.load("/index.html");
    EXPECT_FALSE(page.ok()) << data.size() << " bytes";
  }
}

TEST(PageTable, DecompressesOutputOfManyChunksAndTheEmptyStream) {
  // Larger than the decoder's output chunk, and not trivially compressible.
  std::string original;
  // A fixed seed makes the 300000 letters the same on every run.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 300000; ++i) {
    // Unsigned 32-bit arithmetic wraps modulo 2^32. The bits from 16 up, taken % 26, pick a letter
    // from 'a' to 'z'.
    seed = seed * 1103515245u + 12345u;
    original.push_back(static_cast<char>('a' + (seed >> 16) % 26));
  }
  // Sized to the encoder's upper bound for this input; BrotliEncoderCompress writes the real size
  // back through &size, and resize trims to it.
  std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(original.size()));
  std::size_t size = compressed.size();
  ASSERT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                  BROTLI_MODE_GENERIC, original.size(),
                                  reinterpret_cast<const std::uint8_t*>(original.data()), &size,
                                  compressed.data()),
            BROTLI_TRUE);
  compressed.resize(size);
  auto round_trip = brotli_decompress(compressed);
  ASSERT_TRUE(round_trip.ok()) << round_trip.error();
  EXPECT_TRUE(round_trip.value() == original);

  const std::uint8_t empty_stream[] = {0x06};
  // This one-byte stream must decode to ok with no bytes, the opposite of the empty input that is
  // rejected above.
  auto empty = brotli_decompress(empty_stream);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty.value().empty());
}

TEST(WindowIcon, Is32By32OfOneOpaqueColour) {
  const auto ctx = context();
  ASSERT_TRUE(ctx.window_icon.has_value());
  const auto& icon = *ctx.window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes each gives 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Steps one pixel (four bytes) at a time. ASSERT stops at the first differing pixel, so a wrong
  // icon reports one index, not 1024.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 0x3B) << i;
    ASSERT_EQ(icon.rgba[i + 1], 0x6F) << i;
    ASSERT_EQ(icon.rgba[i + 2], 0xD8) << i;
    ASSERT_EQ(icon.rgba[i + 3], 0xFF) << i;
  }
  // Referenced in place: every context points at the same constant pixels.
  EXPECT_EQ(icon.rgba.data(), window_icon().rgba.data());
  // Only the window icon is set; the other two slots stay empty.
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_FALSE(ctx.tray_icon.has_value());
}

TEST(Context, ApplicationRecordAndPackage) {
  const auto ctx = context();
  EXPECT_EQ(ctx.config.app.product_name, "ジョルベルハブ");
  EXPECT_EQ(ctx.config.app.version, "0.1.0");
  EXPECT_EQ(ctx.config.app.identifier, "com.vimbrel.jorvel-hub");
  EXPECT_EQ(ctx.package.name, "ジョルベルハブ");
  EXPECT_EQ(ctx.package.package_name, "jorvel-hub");
  // "0.1.0" parses to the numbers 0, 1 and 0, with empty pre-release and build parts.
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_TRUE(ctx.package.version.build.empty());
  EXPECT_TRUE(ctx.package.authors.empty());
  EXPECT_TRUE(ctx.package.description.empty());
  EXPECT_FALSE(ctx.config.security.content_security_policy.has_value());
  EXPECT_FALSE(ctx.config.security.local_file_protocol);
  EXPECT_TRUE(ctx.config.global_script_object);
  EXPECT_EQ(ctx.config.build.page_folder, "../src");
  EXPECT_EQ(ctx.config.build.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
                                      "icons/icon.png"}));
}

TEST(Context, TheOneWindowDefinition) {
  const auto ctx = context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  // Looked up by label. The lookup is case-sensitive, so "Main" gives nullptr below.
  const auto* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->page, "index.html");
  EXPECT_EQ(w->title, "ジョルベルハブ");
  EXPECT_EQ(w->width, 320.0);
  EXPECT_EQ(w->height, 480.0);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_FALSE(w->fullscreen || w->maximized || w->always_on_top);
  EXPECT_TRUE(w->visible && w->focused && w->focusable && w->decorations);
  EXPECT_FALSE(w->private_browsing);
  EXPECT_FALSE(w->devtools);
  EXPECT_FALSE(w->zoom_hotkeys);
  EXPECT_EQ(ctx.window("Main"), nullptr);
}

TEST(SemanticVersion, ReadsStrictVersionsOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Each rejected case breaks one rule: a missing or extra part, a leading zero, a non-digit, a
  // prefix, an empty pre-release or build after '-' or '+', an empty identifier between dots,
  // leading space, or a sign.
  const Case cases[] = {
      {"0.1.0", true},   {"10.20.30", true}, {"1.0.0-alpha.1", true}, {"1.0.0+build.5", true},
      {"1.0.0-rc+b", true}, {"", false},     {"0.1", false},          {"0.1.0.0", false},
      {"01.1.0", false}, {"0.1.x", false},   {"v0.1.0", false},       {"1.0.0-", false},
      {"1.0.0+", false}, {"1.0.0-a..b", false}, {" 0.1.0", false},    {"-1.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SemanticVersion::parse(c.text).ok(), c.ok) << c.text;
  }
  // Text after '-' up to '+' becomes pre_release ("beta.2"), and text after '+' becomes build
  // ("exp.sha").
  const auto v = platform::SemanticVersion::parse("1.2.3-beta.2+exp.sha");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, "beta.2");
  EXPECT_EQ(v->build, "exp.sha");
}

}  // namespace
}  // namespace jorvel
