#pragma once
// The window icon: a plain 32 x 32 square of #3B6FD8, opaque, as constant data that the start-up
// context references in place. The tray icon is made from it at start.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/image.hpp"

namespace jorvel {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kRgbaBytes = 4;
inline constexpr std::size_t kWindowIconBytes =
    static_cast<std::size_t>(kWindowIconSize) * kWindowIconSize * kRgbaBytes;
inline constexpr std::array<std::uint8_t, kRgbaBytes> kWindowIconColour{59, 111, 216, 255};

platform::Image window_icon();

}  // namespace jorvel
