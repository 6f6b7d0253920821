#pragma once
// The kernels that run as the reference (per pixel, in the shader program's float arithmetic)
// instead of fast, one bit each: tests hold each fast kernel to its reference on the same inputs.
namespace gpu::soft {

enum class Kernels : unsigned {
  Primitives = 1,  // glyphs and every other primitive of a tiled pass
  Downsample = 2,  // the full-screen copy
  Blur = 4,
  Post = 8,    // the full-screen post pass
  Every = 15,  // none is Kernels{}
};
constexpr bool includes(Kernels set, Kernels kernel) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(kernel)) != 0;
}

}  // namespace gpu::soft
