/*
 * Checks an RGBA picture's size against its byte count, then reorders each pixel's four bytes so
 * alpha comes first, the form StatusNotifierItem hosts read.
 */
#include "linux/tray_pixmap.hpp"

#include <string>

namespace jorvel::linux {

namespace {
constexpr std::size_t kBytesPerPixel = 4;
}

Result<std::vector<std::uint8_t>> argb32_big_endian(const platform::Image& image) {
  if (image.width <= 0 || image.height <= 0) {
    return Error{"tray icon picture is empty (" + std::to_string(image.width) + " x " +
                 std::to_string(image.height) + ")"};
  }
  const std::size_t expected = static_cast<std::size_t>(image.width) *
                               static_cast<std::size_t>(image.height) * kBytesPerPixel;
  if (image.rgba.size() != expected) {
    return Error{"tray icon picture has " + std::to_string(image.rgba.size()) +
                 " bytes, expected " + std::to_string(expected)};
  }
  std::vector<std::uint8_t> argb(expected);
  // One pixel per step: RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30, with the colour values
  // copied unchanged.
  for (std::size_t i = 0; i < expected; i += kBytesPerPixel) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

}  // namespace jorvel::linux
