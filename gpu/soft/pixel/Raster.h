#pragma once
// Triangle set-up and coverage. Vertices snap to a fixed-point grid of 1/256 pixel, and coverage
// is decided with exact integer edge functions at pixel centres (x + 0.5, y + 0.5) under the
// top-left fill rule, so triangles that share an edge cover each pixel on it exactly once.
//
// Varyings are linear in screen space (w is 1) and evaluated from per-primitive planes. A varying
// that changes along one axis only is anchored on the triangle's leg along that axis, so the two
// halves of an axis-aligned rectangle get bit-identical planes; such a pair is drawn as one
// rectangle with exactly the values the two triangles would give.
#include <array>
#include <bit>
#include <cstdint>

namespace gpu::soft {

inline constexpr int kSubpixelBits = 8;
inline constexpr std::int64_t kSubpixelOne = std::int64_t{1} << kSubpixelBits;
inline constexpr std::int64_t kSubpixelHalf = kSubpixelOne / 2;
inline constexpr int kMaxVaryings = 6;

// value = base + dx * (px - ox) + dy * (py - oy), with the terms of a zero slope left out.
struct Plane {
  enum class Kind : std::uint8_t { Constant, AlongX, AlongY, General };
  Kind kind = Kind::Constant;
  float base = 0.0f, dx = 0.0f, dy = 0.0f, ox = 0.0f, oy = 0.0f;

  float at(float px, float py) const {
    switch (kind) {
      case Kind::Constant: return base;
      case Kind::AlongX: return base + dx * (px - ox);
      case Kind::AlongY: return base + dy * (py - oy);
      case Kind::General: break;
    }
    return base + dx * (px - ox) + dy * (py - oy);
  }
  bool sameBits(const Plane& o) const {
    return kind == o.kind && std::bit_cast<std::uint32_t>(base) == std::bit_cast<std::uint32_t>(o.base) &&
           std::bit_cast<std::uint32_t>(dx) == std::bit_cast<std::uint32_t>(o.dx) &&
           std::bit_cast<std::uint32_t>(dy) == std::bit_cast<std::uint32_t>(o.dy) &&
           std::bit_cast<std::uint32_t>(ox) == std::bit_cast<std::uint32_t>(o.ox) &&
           std::bit_cast<std::uint32_t>(oy) == std::bit_cast<std::uint32_t>(o.oy);
  }
};

// A vertex after the viewport transform: screen position in pixels (y down) and its varyings.
struct ScreenVertex {
  float x = 0.0f, y = 0.0f;
  std::array<float, kMaxVaryings> varying{};
};

// Inclusive-exclusive pixel rectangle.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// E(P) = a * Px + b * Py + c in fixed point; P is inside when E >= threshold
// (0 on a top or left edge, else 1).
struct Edge {
  std::int64_t a = 0, b = 0, c = 0, threshold = 0;
};

struct Primitive {
  enum class Kind : std::uint8_t { None, Triangle, Rectangle };
  Kind kind = Kind::None;
  PixelRect bounds;                        // pixels that may be covered, not yet clipped to the target
  std::array<std::int64_t, 3> fx{}, fy{};  // a triangle's snapped vertices, fixed point
  std::array<Edge, 3> edges{};
  std::array<Plane, kMaxVaryings> planes{};
};

// A hash of every field of the set-up, never 0; 0 for a primitive that covers no pixel of a
// width x height target (Kind::None, or bounds outside it).
std::uint64_t setUpKey(const Primitive& p, int width, int height);
// Whether two set-ups are the same in every field, floats compared by their bits.
bool sameSetUp(const Primitive& a, const Primitive& b);

// Set-up of one triangle with `varyings` varyings; Kind::None when it covers no pixel centre
// (zero area, or a position that is not finite).
Primitive setUpTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, int varyings);

// The rectangle two set-up triangles form when they tile an axis-aligned rectangle along a shared
// diagonal with identical planes; Kind::None otherwise. The rectangle covers exactly the pixels
// the two triangles cover, each once, and its planes give exactly their values.
Primitive mergeRectangle(const Primitive& a, const Primitive& b, int varyings);

// The covered pixels of row y of a triangle within [x0, x1), as [begin, end); empty when begin >= end.
struct Span {
  int begin = 0, end = 0;
};
Span triangleSpan(const Primitive& triangle, int y, int x0, int x1);
// Whether the triangle covers every pixel of the rectangle (it is convex, so its corners decide).
bool triangleCovers(const Primitive& triangle, const PixelRect& rect);

}  // namespace gpu::soft
