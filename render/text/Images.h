#pragma once
// Views into caller-owned 8-bit images, top row first.
#include <cstddef>
#include <cstdint>

namespace text {

// One coverage sample per pixel.
struct CoverageView {
  std::uint8_t* pixels = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;

  std::uint8_t* row(std::size_t y) const { return pixels + y * bytesPerRow; }
  CoverageView cell(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const {
    return {row(y) + x, w, h, bytesPerRow};
  }
};

// Four samples per pixel: red, green, blue, alpha.
struct RgbaView {
  std::uint8_t* pixels = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytesPerRow = 0;

  std::uint8_t* row(std::size_t y) const { return pixels + y * bytesPerRow; }
  RgbaView cell(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const {
    return {row(y) + 4 * x, w, h, bytesPerRow};
  }
};

}  // namespace text
