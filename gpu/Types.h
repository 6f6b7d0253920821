#pragma once
// Plain values of the GPU interface. Enumerations carry the platform's numeric values so that
// a hardware device can pass them straight through.
#include <cstddef>
#include <cstdint>

namespace gpu {

enum class PixelFormat : std::uint32_t { Invalid = 0, RGBA8Unorm = 70, BGRA8Unorm = 80 };

using TextureUsage = std::uint32_t;
namespace Usage {
inline constexpr TextureUsage Unknown = 0;
inline constexpr TextureUsage ShaderRead = 1;
inline constexpr TextureUsage ShaderWrite = 2;
inline constexpr TextureUsage RenderTarget = 4;
}  // namespace Usage

using ResourceOptions = std::uint32_t;  // 0: shared storage, default CPU cache mode

enum class LoadAction : std::uint32_t { DontCare = 0, Load = 1, Clear = 2 };
enum class StoreAction : std::uint32_t { DontCare = 0, Store = 1 };
enum class PrimitiveType : std::uint32_t { Point = 0, Line = 1, LineStrip = 2, Triangle = 3, TriangleStrip = 4 };

enum class BlendFactor : std::uint32_t {
  Zero = 0,
  One = 1,
  SourceColor = 2,
  OneMinusSourceColor = 3,
  SourceAlpha = 4,
  OneMinusSourceAlpha = 5,
  DestinationColor = 6,
  OneMinusDestinationColor = 7,
  DestinationAlpha = 8,
  OneMinusDestinationAlpha = 9,
};
enum class BlendOperation : std::uint32_t { Add = 0, Subtract = 1, ReverseSubtract = 2, Min = 3, Max = 4 };

enum class SamplerMinMagFilter : std::uint32_t { Nearest = 0, Linear = 1 };
enum class SamplerAddressMode : std::uint32_t {
  ClampToEdge = 0,
  MirrorClampToEdge = 1,
  Repeat = 2,
  MirrorRepeat = 3,
  ClampToZero = 4
};

// Edge handling of image kernels: reads outside the source give zero, or the nearest edge texel.
enum class EdgeMode : std::uint32_t { Zero = 0, Clamp = 1 };

struct ClearColor {
  double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
};

struct Size {
  double width = 0.0, height = 0.0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Origin {
  std::size_t x = 0, y = 0, z = 0;
};
struct Extent {
  std::size_t width = 0, height = 0, depth = 1;
};
struct Region {
  Origin origin;
  Extent size;
  static Region make2D(std::size_t x, std::size_t y, std::size_t w, std::size_t h) { return {{x, y, 0}, {w, h, 1}}; }
};

}  // namespace gpu
