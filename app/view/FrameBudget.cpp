#include "app/view/FrameBudget.h"

#include <unistd.h>

#include <algorithm>

namespace app {

namespace {

// Four bytes a pixel each: the scene, three drawables, the host's picture and a conversion of
// it (PNG rows or the X image), rounded up with the bloom copies (two of a sixteenth).
constexpr std::uint64_t kBytesPerPixel = 24;
constexpr std::uint64_t kCeiling = std::uint64_t{2} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

std::uint64_t frameBytes(int width, int height) {
  return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) *
         kBytesPerPixel;
}

std::uint64_t frameBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kCeiling;
  return std::min(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4, kCeiling);
}

std::string frameTooLarge(int width, int height, std::uint64_t budget) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width > kTextureSideLimit || height > kTextureSideLimit)
    return "a " + size + " frame is larger than textures may be (" + std::to_string(kTextureSideLimit) + " a side)";
  const std::uint64_t bytes = frameBytes(width, height);
  if (bytes <= budget) return {};
  return "a " + size + " frame would take " + std::to_string((bytes + kMiB - 1) / kMiB) +
         " MiB of frame memory, more than the " + std::to_string(budget / kMiB) +
         " MiB allowed (a quarter of physical memory, at most 2 GiB)";
}

}  // namespace app
