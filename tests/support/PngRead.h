/*
 * Decodes through libpng's simplified API in two steps, first the header for the size and then the
 * pixels, and yields nothing if either step fails.
 */
#pragma once
// Reading the PNG files the program writes, as 8-bit RGBA.
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_app {

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  // Rows are packed without padding: in an image 10 wide, at(3, 2) points to byte (2 * 10 + 3) * 4
  // = 92.
  const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

inline std::optional<RgbaImage> readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaImage result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return result;
}

}  // namespace testing_app
