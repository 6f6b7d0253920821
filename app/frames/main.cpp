// glyphfall-frames: renders frames offline at a fixed 1/60 s step and writes them as PNG, to look
// at the picture without a display. Usage: glyphfall-frames [--frames N] [--size WxH] [--out PATH]
// (PATH a directory: every frame; a .png file: the last one).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "host/GlyphfallSettings.h"
#include "render/GlyphfallRenderer.h"
#include "render/gpu/Device.h"
#include "render/gpu/MetalLayer.h"
#include "render/image/PngWriter.h"

namespace {
struct Options {
  long frames = 60;
  long width = 1920;
  long height = 1080;
  std::string out = "glyphfall-frame.png";
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--frames" && hasValue) {
      options.frames = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--size" && hasValue) {
      if (std::sscanf(argv[++i], "%ldx%ld", &options.width, &options.height) != 2) return false;
    } else if (arg == "--out" && hasValue) {
      options.out = argv[++i];
    } else {
      return false;
    }
  }
  return options.frames > 0 && options.width > 0 && options.height > 0 && options.width <= 16384 &&
         options.height <= 16384;
}
}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: glyphfall-frames [--frames N] [--size WxH] [--out DIR|FILE.png]\n");
    return 2;
  }
  auto device = gpu::createSystemDefaultDevice();
  // The clock is ours before the renderer first reads it, so every step is exactly 1/60 s.
  if (device) device->mediaClock().setManual(1000.0);
  auto renderer = device ? GlyphfallRenderer::create(device) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "glyphfall-frames: no renderer\n");
    return 1;
  }
  renderer->apply(GlyphfallSettings{});

  const bool everyFrame = std::filesystem::is_directory(options.out);
  std::mutex written;
  long presented = 0;
  gpu::MetalLayer layer;
  layer.setDevice(device);
  layer.setFramebufferOnly(false);
  layer.setDrawableSize({static_cast<double>(options.width), static_cast<double>(options.height)});
  layer.setPresentationSink([&](const gpu::Texture& texture) {
    std::lock_guard lock(written);
    ++presented;
    if (everyFrame) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05ld.png", presented);
      writePngTexture((std::filesystem::path(options.out) / name).string(), texture);
    } else if (presented == options.frames) {
      writePngTexture(options.out, texture);
    }
  });

  for (long f = 0; f < options.frames; ++f) {
    device->mediaClock().advance(1.0 / 60.0);
    renderer->render(layer);
  }
  // Dropping the last reference to the device finishes the frames in flight.
  layer.setDevice(nullptr);
  renderer.reset();
  device.reset();
  std::printf("glyphfall-frames: %ld frames presented, written to %s\n", presented, options.out.c_str());
  return presented == options.frames ? 0 : 1;
}
