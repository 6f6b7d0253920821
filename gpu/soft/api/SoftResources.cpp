/*
 * Creates buffers and textures, copies pixels in and out of textures, and resolves function names
 * to native programs. The make functions validate first and report bad input or failed storage
 * allocation as null. Texels lie in tightly packed rows of width * 4 bytes, a layout that uploads,
 * readbacks and image() all rely on. Each accepted upload raises the texture's version, which is
 * how alphaCoverage() notices that its cached result is out of date.
 */
#include "gpu/soft/api/SoftResources.h"

#include <cstring>
#include <new>

namespace gpu::soft {
namespace {
// Relaxed order is enough: the atomic increment alone gives each caller a different number, and no
// other data is published through it. The first id is 1.
std::uint64_t nextId() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

std::shared_ptr<SoftBuffer> SoftBuffer::make(std::size_t length) {
  if (length == 0) return nullptr;
  // The trailing parentheses zero the bytes, so a new buffer has defined contents.
  std::unique_ptr<std::byte[]> bytes(new (std::nothrow) std::byte[length]());
  if (!bytes) return nullptr;
  return std::shared_ptr<SoftBuffer>(new (std::nothrow) SoftBuffer(std::move(bytes), length));
}

SoftTexture::SoftTexture(PixelFormat format, std::size_t width, std::size_t height, TextureUsage usage,
                         std::shared_ptr<std::uint8_t[]> texels)
    : format_(format), width_(width), height_(height), usage_(usage), texels_(std::move(texels)), id_(nextId()) {}

namespace {
bool validDescriptor(const TextureDescriptor& d) {
  return (d.pixelFormat == PixelFormat::RGBA8Unorm || d.pixelFormat == PixelFormat::BGRA8Unorm) && d.width > 0 &&
         d.height > 0 && d.width <= SoftTexture::kMaxDimension && d.height <= SoftTexture::kMaxDimension;
}
}  // namespace

std::shared_ptr<SoftTexture> SoftTexture::make(const TextureDescriptor& d) {
  if (!validDescriptor(d)) return nullptr;
  // The size cannot overflow after the check above: the largest texture is 16384 * 16384 * 4
  // bytes, which is 2^30.
  std::unique_ptr<std::uint8_t[]> texels(new (std::nothrow) std::uint8_t[d.width * d.height * 4]());
  if (!texels) return nullptr;
  return make(d, std::move(texels));
}

std::shared_ptr<SoftTexture> SoftTexture::make(const TextureDescriptor& d, std::shared_ptr<std::uint8_t[]> texels) {
  // The memory must hold height rows of width * 4 bytes; only its presence is tested here.
  if (!validDescriptor(d) || !texels) return nullptr;
  return std::shared_ptr<SoftTexture>(new (std::nothrow)
                                          SoftTexture(d.pixelFormat, d.width, d.height, d.usage, std::move(texels)));
}

Image SoftTexture::image() const {
  return Image{texels_.get(), static_cast<int>(width_), static_cast<int>(height_), width_ * 4,
               format_ == PixelFormat::BGRA8Unorm};
}

bool SoftTexture::regionFits(const Region& r, std::size_t mipmapLevel, std::size_t bytesPerRow) const {
  // Subtracting from the texture's size avoids a sum that could wrap. With width_ 100 and origin.x
  // 90, 10 columns remain, so a width of 20 fails. The origin tests come first to keep the
  // subtraction from going below zero.
  return mipmapLevel == 0 && r.origin.z == 0 && r.size.depth == 1 && r.size.width > 0 && r.size.height > 0 &&
         r.origin.x <= width_ && r.size.width <= width_ - r.origin.x && r.origin.y <= height_ &&
         r.size.height <= height_ - r.origin.y && bytesPerRow >= r.size.width * 4;
}

void SoftTexture::replaceRegion(const Region& r, std::size_t mipmapLevel, const void* bytes, std::size_t bytesPerRow) {
  if (!bytes || !regionFits(r, mipmapLevel, bytesPerRow)) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t y = 0; y < r.size.height; ++y)
    std::memcpy(texels_.get() + ((r.origin.y + y) * width_ + r.origin.x) * 4, in + y * bytesPerRow, r.size.width * 4);
  // Raised only after the copy, so a reader that sees the new version also sees the new pixels. A
  // rejected upload returns earlier and leaves the version alone.
  contentsChanged();
}

const AlphaCoverage* SoftTexture::alphaCoverage() const {
  // The version is read before building, so a change made during the build leaves a mismatch and
  // causes another build next time. Versions start at 1 and coverageVersion_ at 0, which forces
  // the first build. A rebuild replaces coverage_, so callers must not hold the returned pointer
  // across content changes.
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  if (coverageVersion_ != version) {
    coverage_ = AlphaCoverage::build(image());
    coverageVersion_ = version;
  }
  return coverage_.get();
}

void SoftTexture::getBytes(void* bytes, std::size_t bytesPerRow, const Region& r, std::size_t mipmapLevel) const {
  if (!bytes || !regionFits(r, mipmapLevel, bytesPerRow)) return;
  auto* out = static_cast<std::uint8_t*>(bytes);
  for (std::size_t y = 0; y < r.size.height; ++y)
    std::memcpy(out + y * bytesPerRow, texels_.get() + ((r.origin.y + y) * width_ + r.origin.x) * 4, r.size.width * 4);
}

std::shared_ptr<Function> SoftLibrary::newFunctionWithName(const std::string& name) {
  const auto declared = declared_.find(name);
  if (declared == declared_.end()) return nullptr;
  const auto native = programNamed(name);
  // A name the source declares with a different stage from the native program's yields nothing,
  // even though both exist.
  if (!native || native->stage != declared->second) return nullptr;
  return std::make_shared<SoftFunction>(name, *native);
}

}  // namespace gpu::soft
