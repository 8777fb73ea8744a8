#include "linux/tray_pixmap.hpp"

#include <gtest/gtest.h>

#include <array>

namespace jorvel::linux {
namespace {

TEST(TrayPixmap, ReordersEachPixelToAlphaRedGreenBlue) {
  // Two pixels: the window icon's colour, then a half-transparent one that must not be
  // premultiplied on the way.
  const std::array<std::uint8_t, 8> rgba{59, 111, 216, 255, 10, 20, 30, 128};
  auto argb = argb32_big_endian(platform::Image{2, 1, rgba});
  ASSERT_TRUE(argb) << argb.error();
  EXPECT_EQ(*argb, (std::vector<std::uint8_t>{255, 59, 111, 216, 128, 10, 20, 30}));
}

TEST(TrayPixmap, RefusesAPictureWhoseBytesDoNotMatchItsSize) {
  const std::array<std::uint8_t, 8> rgba{};
  struct Case {
    int width, height;
    const char* error;
  } cases[] = {
      {3, 1, "tray icon picture has 8 bytes, expected 12"},
      {0, 0, "tray icon picture is empty (0 x 0)"},
      {-2, -1, "tray icon picture is empty (-2 x -1)"},
  };
  for (const auto& c : cases) {
    auto argb = argb32_big_endian(platform::Image{c.width, c.height, rgba});
    ASSERT_FALSE(argb);
    EXPECT_EQ(argb.error(), c.error);
  }
}

}  // namespace
}  // namespace jorvel::linux
