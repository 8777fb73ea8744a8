#pragma once
// The tray icon's picture as StatusNotifierItem hosts read it.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "platform/image.hpp"

namespace jorvel::linux {

// ARGB32 in network byte order (alpha, red, green, blue per pixel), rows top to bottom, the
// colours left unpremultiplied as the RGBA input has them. Fails when the image's byte count does
// not match its size.
Result<std::vector<std::uint8_t>> argb32_big_endian(const platform::Image& image);

}  // namespace jorvel::linux
