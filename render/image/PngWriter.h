#pragma once
// PNG files of frames and textures (libpng).
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/gpu/Resources.h"

// 8-bit RGBA rows, top row first. False when the file cannot be written.
bool writePngRgba(const std::string& path, const std::uint8_t* rgba, std::size_t width, std::size_t height,
                  std::size_t bytesPerRow);
// A BGRA8 or RGBA8 texture, written opaque (RGB) for BGRA8 frames and with alpha for RGBA8.
bool writePngTexture(const std::string& path, const gpu::Texture& texture);
