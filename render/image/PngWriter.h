#pragma once
// PNG files of frames and textures (libpng). Every file is written under a temporary name in
// its folder and moved into place once whole, so a failed write (full disk, no permission, a
// killed run) never leaves an empty or partial picture under the final name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gpu/Resources.h"

enum class PngPlacement {
  // The file takes the path, replacing what was there.
  Replace,
  // Never replaces anything: the first free name of "name.png", "name-2.png", "name-3.png", ...
  // Links at those names are not followed.
  FreshName,
};

// 8-bit RGBA rows, top row first. The path written, none when the file cannot be written.
std::optional<std::string> writePngRgba(const std::string& path, const std::uint8_t* rgba, std::size_t width,
                                        std::size_t height, std::size_t bytesPerRow,
                                        PngPlacement placement = PngPlacement::Replace);
// A BGRA8 or RGBA8 texture, written opaque (RGB) for BGRA8 frames and with alpha for RGBA8.
std::optional<std::string> writePngTexture(const std::string& path, const gpu::Texture& texture,
                                           PngPlacement placement = PngPlacement::Replace);

// Removes the temporary files of writes still in progress. For a process about to be ended
// from another thread while a write may be under way; never waits long for the writer.
void discardUnfinishedPngs();
