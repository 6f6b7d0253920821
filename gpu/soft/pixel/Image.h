#pragma once
// Pixels as the executing code sees them: four 8-bit unorm channels per texel, rows top first.
// Red, green and blue are kept in memory order R, G, B (RGBA8Unorm) or B, G, R (BGRA8Unorm);
// alpha is the fourth byte in both.
#include <array>
#include <cstddef>
#include <cstdint>

namespace gpu::soft {

struct Image {
  std::uint8_t* data = nullptr;  // Not owned: the texture that holds the pixels outlives the work on them.
  int width = 0;
  int height = 0;
  std::size_t rowBytes = 0;
  bool bgra = false;

  std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * rowBytes; }
  // Byte offsets of red and blue within a texel; green is 1 and alpha 3 in both formats.
  int redOffset() const { return bgra ? 2 : 0; }
  int blueOffset() const { return bgra ? 0 : 2; }
  bool valid() const { return data && width > 0 && height > 0; }
};

// byte / 255 as a 32-bit float, the one conversion from 8-bit unorm used everywhere.
inline constexpr std::array<float, 256> kUnormToFloat = [] {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
  return table;
}();

// Clamped to [0, 1] (NaN reads as 0) and rounded to the nearest 8-bit unorm value.
inline std::uint8_t floatToUnorm(float value) {
  const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
  return static_cast<std::uint8_t>(static_cast<int>(clamped * 255.0f + 0.5f));
}

}  // namespace gpu::soft
