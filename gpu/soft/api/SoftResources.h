#pragma once
// The device's objects: plain holders of state. Nothing here executes GPU work.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Resources.h"
#include "gpu/soft/pixel/AlphaCoverage.h"
#include "gpu/soft/pixel/Blend.h"
#include "gpu/soft/pixel/Image.h"
#include "gpu/soft/pixel/Sampling.h"
#include "gpu/soft/shaders/Programs.h"

namespace gpu::soft {

class SoftBuffer final : public Buffer {
 public:
  // None when the memory cannot be had.
  static std::shared_ptr<SoftBuffer> make(std::size_t length);
  void* contents() override { return bytes_.get(); }
  std::size_t length() const override { return length_; }

 private:
  SoftBuffer(std::unique_ptr<std::byte[]> bytes, std::size_t length) : bytes_(std::move(bytes)), length_(length) {}
  std::unique_ptr<std::byte[]> bytes_;
  std::size_t length_;
};

class SoftTexture final : public Texture {
 public:
  static constexpr std::size_t kMaxDimension = 16384;
  // None for an invalid format or size, or when the memory cannot be had.
  static std::shared_ptr<SoftTexture> make(const TextureDescriptor& descriptor);
  // Over memory someone else provides, rows of width * 4 bytes; it lives as long as the texture.
  static std::shared_ptr<SoftTexture> make(const TextureDescriptor& descriptor, std::shared_ptr<std::uint8_t[]> texels);

  PixelFormat pixelFormat() const override { return format_; }
  std::size_t width() const override { return width_; }
  std::size_t height() const override { return height_; }
  TextureUsage usage() const override { return usage_; }
  // Regions outside the texture, other mipmap levels and short rows are ignored.
  void replaceRegion(const Region& region, std::size_t mipmapLevel, const void* bytes,
                     std::size_t bytesPerRow) override;
  void getBytes(void* bytes, std::size_t bytesPerRow, const Region& region, std::size_t mipmapLevel) const override;

  // The pixels for the executing code; valid while the texture lives.
  Image image() const;
  // Called whenever the contents change (uploads, and GPU work that writes the texture); returns
  // the new stamp.
  ContentStamp contentsChanged() { return ContentStamp{id_, version_.fetch_add(1, std::memory_order_acq_rel) + 1}; }
  ContentStamp contents() const { return ContentStamp{id_, version_.load(std::memory_order_acquire)}; }
  // Where alpha is zero, for the current contents; rebuilt when they changed. Execution thread only.
  const AlphaCoverage* alphaCoverage() const;

 private:
  SoftTexture(PixelFormat format, std::size_t width, std::size_t height, TextureUsage usage,
              std::shared_ptr<std::uint8_t[]> texels);
  bool regionFits(const Region& region, std::size_t mipmapLevel, std::size_t bytesPerRow) const;

  PixelFormat format_;
  std::size_t width_, height_;
  TextureUsage usage_;
  std::shared_ptr<std::uint8_t[]> texels_;
  const std::uint64_t id_;  // unique for the process's life, unlike an address
  std::atomic<std::uint64_t> version_{1};
  mutable std::shared_ptr<const AlphaCoverage> coverage_;
  mutable std::uint64_t coverageVersion_ = 0;
};

class SoftSampler final : public SamplerState {
 public:
  explicit SoftSampler(const SamplerMode& mode) : mode_(mode) {}
  const SamplerMode& mode() const { return mode_; }

 private:
  SamplerMode mode_;
};

class SoftFunction final : public Function {
 public:
  SoftFunction(std::string name, ProgramInfo info) : name_(std::move(name)), info_(info) {}
  const std::string& name() const override { return name_; }
  const ProgramInfo& info() const { return info_; }

 private:
  std::string name_;
  ProgramInfo info_;
};

class SoftLibrary final : public Library {
 public:
  explicit SoftLibrary(std::map<std::string, Stage> declared) : declared_(std::move(declared)) {}
  // A function of the device's own set, declared in the source with its own stage; else none.
  std::shared_ptr<Function> newFunctionWithName(const std::string& name) override;

 private:
  std::map<std::string, Stage> declared_;
};

class SoftPipeline final : public RenderPipelineState {
 public:
  SoftPipeline(Program vertex, Program fragment, PixelFormat format, const BlendState& blend)
      : vertex_(vertex), fragment_(fragment), format_(format), blend_(blend) {}
  Program vertex() const { return vertex_; }
  Program fragment() const { return fragment_; }
  PixelFormat colorFormat() const { return format_; }
  const BlendState& blend() const { return blend_; }

 private:
  Program vertex_, fragment_;
  PixelFormat format_;
  BlendState blend_;
};

}  // namespace gpu::soft
