#include "render/image/PngWriter.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// About this much of a texture is read at a time while its rows are written.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// The rows of a picture, top first; the row returned stays valid until the next call.
using RowSource = std::function<const std::uint8_t*(std::size_t y)>;

// Writes the PNG to an open file; false on any failure of libpng or of the file.
bool writeRows(FILE* file, std::size_t width, std::size_t height, int colorType, const RowSource& rowAt) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (std::size_t y = 0; y < height; ++y) png_write_row(png, rowAt(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file) == 0 && !std::ferror(file);
}

// The temporary files being written, for discardUnfinishedPngs().
std::mutex unfinishedMutex;
std::set<std::string> unfinished;

// A new file beside `path` under a name no one else uses: exclusive create, so a link planted
// at the name is never followed.
struct TempFile {
  std::string path;
  int fd = -1;
};

std::optional<TempFile> createTempBeside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = path.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof name, ".glyphfall-%ld-%u.tmp", static_cast<long>(getpid()), counter.fetch_add(1));
    const std::string candidate = (folder / name).string();
    // 0666 less the umask, as any file the user's programs make.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return TempFile{candidate, fd};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// "name.png" -> "name-N.png"
std::string numbered(const std::filesystem::path& path, int n) {
  if (n == 1) return path.string();
  std::filesystem::path out = path;
  out.replace_filename(path.stem().string() + "-" + std::to_string(n) + path.extension().string());
  return out.string();
}

std::optional<std::string> place(const TempFile& temp, const std::string& path, PngPlacement placement) {
  if (placement == PngPlacement::Replace) {
    if (std::rename(temp.path.c_str(), path.c_str()) == 0) return path;
    return std::nullopt;
  }
  // link() fails on any name already taken, a dangling link included, and follows none.
  for (int n = 1; n <= 1000; ++n) {
    const std::string candidate = numbered(path, n);
    if (link(temp.path.c_str(), candidate.c_str()) == 0) {
      unlink(temp.path.c_str());
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> writeFile(const std::string& path, std::size_t width, std::size_t height, int colorType,
                                     const RowSource& rowAt, PngPlacement placement) {
  auto temp = createTempBeside(path);
  if (!temp) return std::nullopt;
  {
    std::lock_guard lock(unfinishedMutex);
    unfinished.insert(temp->path);
  }
  FILE* file = fdopen(temp->fd, "wb");
  bool written = file != nullptr && writeRows(file, width, height, colorType, rowAt);
  if (file != nullptr)
    written = std::fclose(file) == 0 && written;
  else
    close(temp->fd);
  std::optional<std::string> placed = written ? place(*temp, path, placement) : std::nullopt;
  const int cause = errno;
  {
    std::lock_guard lock(unfinishedMutex);
    if (!placed) unlink(temp->path.c_str());
    unfinished.erase(temp->path);
  }
  errno = cause;
  return placed;
}

}  // namespace

void discardUnfinishedPngs() {
  // The writers hold the lock only for a moment; a writer stuck in it would not let go anyway.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (unfinishedMutex.try_lock()) {
      for (const std::string& path : unfinished) unlink(path.c_str());
      unfinished.clear();
      unfinishedMutex.unlock();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<std::string> writePngRgba(const std::string& path, const std::uint8_t* rgba, std::size_t width,
                                        std::size_t height, std::size_t bytesPerRow, PngPlacement placement) {
  if (width == 0 || height == 0) return std::nullopt;
  return writeFile(
      path, width, height, PNG_COLOR_TYPE_RGBA, [&](std::size_t y) { return rgba + y * bytesPerRow; }, placement);
}

std::optional<std::string> writePngTexture(const std::string& path, const gpu::Texture& texture,
                                           PngPlacement placement) {
  const std::size_t w = texture.width(), h = texture.height();
  if (w == 0 || h == 0) return std::nullopt;
  // The texture is read a band of rows at a time (a whole frame is tens of megabytes at 5K);
  // each read is one copy on a device that must stage it.
  const std::size_t bandRows = std::clamp<std::size_t>(kBandBytes / (w * 4), 1, h);
  std::vector<std::uint8_t> band(bandRows * w * 4);
  auto bandRow = [&](std::size_t y) {
    const std::size_t inBand = y % bandRows;
    if (inBand == 0) texture.getBytes(band.data(), w * 4, gpu::Region::make2D(0, y, w, std::min(bandRows, h - y)), 0);
    return band.data() + inBand * w * 4;
  };
  if (texture.pixelFormat() != gpu::PixelFormat::BGRA8Unorm)
    return writeFile(path, w, h, PNG_COLOR_TYPE_RGBA, bandRow, placement);
  std::vector<std::uint8_t> rgb(w * 3);
  return writeFile(
      path, w, h, PNG_COLOR_TYPE_RGB,
      [&](std::size_t y) {
        const std::uint8_t* bgra = bandRow(y);
        for (std::size_t x = 0; x < w; ++x) {
          rgb[x * 3 + 0] = bgra[x * 4 + 2];
          rgb[x * 3 + 1] = bgra[x * 4 + 1];
          rgb[x * 3 + 2] = bgra[x * 4 + 0];
        }
        return rgb.data();
      },
      placement);
}
