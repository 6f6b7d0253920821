/*
 * Writes a texture held in memory to a temporary PNG, reads the file back and compares every
 * pixel. The texture counts the calls and rows read from it, which shows that the writer fetches
 * it in several bands. Both byte orders go through the same check, which covers the order of the
 * channels and the opaque alpha of BGRA8 frames.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "render/image/PngWriter.h"
#include "tests/support/PngRead.h"

namespace {

// A texture in plain memory that counts its reads, as a device's drawable would be read.
class MemoryTexture : public gpu::Texture {
 public:
  MemoryTexture(std::size_t w, std::size_t h, gpu::PixelFormat format)
      : w_(w), h_(h), format_(format), bytes_(w * h * 4) {}
  gpu::PixelFormat pixelFormat() const override { return format_; }
  std::size_t width() const override { return w_; }
  std::size_t height() const override { return h_; }
  gpu::TextureUsage usage() const override { return gpu::Usage::RenderTarget; }
  void replaceRegion(const gpu::Region&, std::size_t, const void*, std::size_t) override {}
  // The output advances by bytesPerRow and the source by the full texture width, so a region
  // narrower than the texture still copies correctly. The region must lie inside the texture, as
  // no bounds are checked.
  void getBytes(void* out, std::size_t bytesPerRow, const gpu::Region& r, std::size_t) const override {
    ++reads;
    rowsRead += r.size.height;
    for (std::size_t y = 0; y < r.size.height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(out) + y * bytesPerRow, &bytes_[((r.origin.y + y) * w_ + r.origin.x) * 4],
                  r.size.width * 4);
  }
  std::uint8_t* at(std::size_t x, std::size_t y) { return &bytes_[(y * w_ + x) * 4]; }
  // Mutable because getBytes is const; the counts only grow, so the test makes a new texture for
  // each format.
  mutable std::size_t reads = 0, rowsRead = 0;

 private:
  std::size_t w_, h_;
  gpu::PixelFormat format_;
  std::vector<std::uint8_t> bytes_;
};

TEST(PngWriter, ATextureReadInBandsLandsWholeWithEveryRowInPlace) {
  // Wide enough that a band is some hundred rows, and a height that leaves a short last band.
  const std::size_t w = 1500, h = 400;
  // The process id keeps test runs going on at the same time from writing the same file.
  const auto path = std::filesystem::temp_directory_path() / ("png-writer-" + std::to_string(getpid()) + ".png");
  for (auto format : {gpu::PixelFormat::BGRA8Unorm, gpu::PixelFormat::RGBA8Unorm}) {
    const bool bgra = format == gpu::PixelFormat::BGRA8Unorm;
    SCOPED_TRACE(bgra ? "BGRA8" : "RGBA8");
    MemoryTexture texture(w, h, format);
    // Red x, green y, blue both, alpha y again: a row or column out of place shows.
    auto expected = [](std::size_t x, std::size_t y) {
      // Values wrap at 256, so rows 10 and 266 share their green and alpha; the halved y in blue
      // tells them apart, with 5 against 133 at x 0.
      return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x ^ (y >> 1)), static_cast<std::uint8_t>(y * 3)};
    };
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const auto rgba = expected(x, y);
        std::uint8_t* p = texture.at(x, y);
        p[0] = bgra ? rgba[2] : rgba[0], p[1] = rgba[1], p[2] = bgra ? rgba[0] : rgba[2], p[3] = rgba[3];
      }
    ASSERT_EQ(writePngTexture(path.string(), texture), path.string());
    EXPECT_GT(texture.reads, 2u) << "the texture was read whole, not in bands";
    EXPECT_EQ(texture.rowsRead, h) << "each row is read once";

    const auto png = testing_app::readPng(path.string());
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, static_cast<int>(w));
    ASSERT_EQ(png->height, static_cast<int>(h));
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        auto rgba = expected(x, y);
        // BGRA8 frames are written opaque.
        if (bgra) rgba[3] = 255;
        // Mismatches are counted and checked once, so a broken picture gives one failure instead
        // of up to 600,000.
        wrong += std::memcmp(png->at(static_cast<int>(x), static_cast<int>(y)), rgba.data(), 4) != 0 ? 1 : 0;
      }
    EXPECT_EQ(wrong, 0u);
  }
  std::filesystem::remove(path);
}

}  // namespace
