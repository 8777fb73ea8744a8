/*
 * Builds the icon's pixels at compile time by repeating the four RGBA bytes of kWindowIconColour
 * over all 32 × 32 pixels, returned as constant data.
 */
#include "main/window_icon.hpp"

namespace jorvel {

namespace {

constexpr std::array<std::uint8_t, kWindowIconBytes> fill_icon() {
  std::array<std::uint8_t, kWindowIconBytes> pixels{};
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = kWindowIconColour[i % kRgbaBytes];
  return pixels;
}

constexpr std::array<std::uint8_t, kWindowIconBytes> kPixels = fill_icon();

}  // namespace

platform::Image window_icon() {
  return platform::Image{kWindowIconSize, kWindowIconSize, kPixels};
}

}  // namespace jorvel
