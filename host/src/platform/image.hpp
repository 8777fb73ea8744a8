#pragma once

#include <cstdint>
#include <span>

namespace jorvel::platform {

// A picture referenced in place: rows top to bottom, 4 bytes a pixel (red, green, blue, alpha,
// not premultiplied). The bytes are constant data owned elsewhere.
struct Image {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

}  // namespace jorvel::platform
