#pragma once
// A device with the renderer's shader program, and small helpers to make textures, pipelines and
// vertices and to read pixels back; and the fixture that runs a test on every device of the list.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "shaders/ShaderSource.h"
#include "shaders/ShaderTypes.h"
#include "tests/gpu/DeviceList.h"

using Bytes = std::vector<std::uint8_t>;

struct Blend {
  bool enabled = false;
  gpu::BlendFactor source = gpu::BlendFactor::SourceAlpha;
  gpu::BlendFactor destination = gpu::BlendFactor::OneMinusSourceAlpha;
  gpu::BlendOperation operation = gpu::BlendOperation::Add;
};
inline constexpr Blend kSourceOver{.enabled = true};

struct TestGpu {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::CommandQueue> queue;
  std::shared_ptr<gpu::Library> library;

  explicit TestGpu(const TestDevice& testDevice) : TestGpu(testDevice.make()) {}
  explicit TestGpu(std::shared_ptr<gpu::Device> d) : device(std::move(d)) {
    queue = device->newCommandQueue();
    std::string error;
    library = device->newLibraryWithSource(kShaderSource, error);
  }

  // Returns once every buffer committed so far has completed and run its handlers: handlers run
  // in commit order, so a last empty buffer's handler runs after all of theirs.
  void finish() {
    std::promise<void> done;
    auto cb = queue->commandBuffer();
    cb->addCompletedHandler([&done](gpu::CommandBuffer&) { done.set_value(); });
    cb->commit();
    done.get_future().wait();
  }

  std::shared_ptr<gpu::RenderPipelineState> pipeline(const char* vertex, const char* fragment, Blend blend = Blend(),
                                                     gpu::PixelFormat format = gpu::PixelFormat::BGRA8Unorm) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = library->newFunctionWithName(vertex);
    d.fragmentFunction = library->newFunctionWithName(fragment);
    d.colorAttachments[0] = {.pixelFormat = format,
                             .blendingEnabled = blend.enabled,
                             .rgbBlendOperation = blend.operation,
                             .alphaBlendOperation = blend.operation,
                             .sourceRGBBlendFactor = blend.source,
                             .sourceAlphaBlendFactor = blend.source,
                             .destinationRGBBlendFactor = blend.destination,
                             .destinationAlphaBlendFactor = blend.destination};
    std::string error;
    return device->newRenderPipelineState(d, error);
  }

  std::shared_ptr<gpu::Texture> texture(std::size_t w, std::size_t h, const Bytes& texels = {},
                                        gpu::PixelFormat format = gpu::PixelFormat::BGRA8Unorm) {
    auto t = device->newTexture(
        {.pixelFormat = format, .width = w, .height = h, .usage = gpu::Usage::ShaderRead | gpu::Usage::RenderTarget});
    if (t && !texels.empty()) t->replaceRegion(gpu::Region::make2D(0, 0, w, h), 0, texels.data(), w * 4);
    return t;
  }

  std::shared_ptr<gpu::SamplerState> sampler(gpu::SamplerMinMagFilter filter = gpu::SamplerMinMagFilter::Linear) {
    return device->newSamplerState({.minFilter = filter, .magFilter = filter});
  }

  std::shared_ptr<gpu::Buffer> vertices(const std::vector<Vtx>& v) {
    auto b = device->newBuffer(v.size() * sizeof(Vtx), 0);
    std::memcpy(b->contents(), v.data(), v.size() * sizeof(Vtx));
    return b;
  }

  static Bytes read(const gpu::Texture& t) {
    Bytes out(t.width() * t.height() * 4);
    t.getBytes(out.data(), t.width() * 4, gpu::Region::make2D(0, 0, t.width(), t.height()), 0);
    return out;
  }

  static gpu::RenderPassDescriptor pass(std::shared_ptr<gpu::Texture> target, gpu::LoadAction load,
                                        gpu::ClearColor clear = {0, 0, 0, 1}) {
    gpu::RenderPassDescriptor p;
    p.colorAttachments[0] = {
        .texture = std::move(target), .loadAction = load, .clearColor = clear, .storeAction = gpu::StoreAction::Store};
    return p;
  }
};

// Six vertices of an axis-aligned quad in pixels of a w x h target, uv over [u0, u1] x [v0, v1],
// in the renderer's order (top-left, bottom-left, bottom-right; top-left, bottom-right, top-right).
inline std::vector<Vtx> quad(float w, float h, float left, float top, float right, float bottom, float u0, float v0,
                             float u1, float v1, std::array<float, 4> color) {
  auto ndcX = [&](float x) { return x / w * 2.0f - 1.0f; };
  auto ndcY = [&](float y) { return 1.0f - y / h * 2.0f; };
  auto vtx = [&](float x, float y, float u, float v) {
    return Vtx{{ndcX(x), ndcY(y)}, {u, v}, {color[0], color[1], color[2], color[3]}};
  };
  return {vtx(left, top, u0, v0), vtx(left, bottom, u0, v1),  vtx(right, bottom, u1, v1),
          vtx(left, top, u0, v0), vtx(right, bottom, u1, v1), vtx(right, top, u1, v0)};
}

// A test run once per device of testDevices(): TEST_P(Suite, Name) with `class Suite : public GpuTest {};`
// and INSTANTIATE_TEST_SUITE_P(Devices, Suite, testing::ValuesIn(testDevices()), deviceName).
class GpuTest : public testing::TestWithParam<TestDevice> {
 protected:
  void SetUp() override {
    if (!GetParam().make()) GTEST_SKIP() << GetParam().name << ": no such device on this machine";
  }
};

inline std::string deviceName(const testing::TestParamInfo<TestDevice>& info) { return info.param.name; }
