#include "render/image/PngWriter.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {
bool writeRows(const std::string& path, const std::uint8_t* data, std::size_t width, std::size_t height,
               std::size_t bytesPerRow, int colorType) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_const_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = data + y * bytesPerRow;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(height));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file.get()) == 0;
}
}  // namespace

bool writePngRgba(const std::string& path, const std::uint8_t* rgba, std::size_t width, std::size_t height,
                  std::size_t bytesPerRow) {
  if (width == 0 || height == 0) return false;
  return writeRows(path, rgba, width, height, bytesPerRow, PNG_COLOR_TYPE_RGBA);
}

bool writePngTexture(const std::string& path, const gpu::Texture& texture) {
  const std::size_t w = texture.width(), h = texture.height();
  if (w == 0 || h == 0) return false;
  std::vector<std::uint8_t> pixels(w * h * 4);
  texture.getBytes(pixels.data(), w * 4, gpu::Region::make2D(0, 0, w, h), 0);
  if (texture.pixelFormat() == gpu::PixelFormat::BGRA8Unorm) {
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) {
      rgb[i * 3 + 0] = pixels[i * 4 + 2];
      rgb[i * 3 + 1] = pixels[i * 4 + 1];
      rgb[i * 3 + 2] = pixels[i * 4 + 0];
    }
    return writeRows(path, rgb.data(), w, h, w * 3, PNG_COLOR_TYPE_RGB);
  }
  return writeRows(path, pixels.data(), w, h, w * 4, PNG_COLOR_TYPE_RGBA);
}
