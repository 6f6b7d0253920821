#include "gpu/soft/pixel/Raster.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace gpu::soft {
namespace {

// Positions beyond two million pixels are pinned there; the edge products then stay within 62 bits.
constexpr double kMaxCoordinate = 2097152.0;

std::int64_t snap(float v) {
  const double pinned = std::clamp(static_cast<double>(v), -kMaxCoordinate, kMaxCoordinate);
  return static_cast<std::int64_t>(std::nearbyint(pinned * static_cast<double>(kSubpixelOne)));
}

std::int64_t floorDiv(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}
std::int64_t ceilDiv(std::int64_t n, std::int64_t d) { return -floorDiv(-n, d); }

int toPixel(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

// First pixel index whose centre lies at or after the fixed-point position, and the one after the last
// pixel whose centre lies at or before it.
int firstCentreAtOrAfter(std::int64_t f) { return toPixel(ceilDiv(f - kSubpixelHalf, kSubpixelOne)); }
int endCentreAtOrBefore(std::int64_t f) { return toPixel(floorDiv(f - kSubpixelHalf, kSubpixelOne) + 1); }

float toFloat(std::int64_t f) { return static_cast<float>(f) / static_cast<float>(kSubpixelOne); }

Plane canonical(Plane p) {
  if (p.dx == 0.0f && p.dy == 0.0f) return Plane{.kind = Plane::Kind::Constant, .base = p.base};
  if (p.dy == 0.0f) return Plane{.kind = Plane::Kind::AlongX, .base = p.base, .dx = p.dx, .ox = p.ox};
  if (p.dx == 0.0f) return Plane{.kind = Plane::Kind::AlongY, .base = p.base, .dy = p.dy, .oy = p.oy};
  p.kind = Plane::Kind::General;
  return p;
}

// Planes of a triangle with a horizontal leg (c, h) and a vertical leg (c, v). Each slope is taken
// from its leg alone, and a varying that changes along one axis only is anchored at the left or top
// end of that leg: all that matters then is shared by both halves of a rectangle.
Plane rightTrianglePlane(float xc, float yc, float ac, float xh, float ah, float yv, float av) {
  const bool hRight = xh > xc;
  const float xLeft = hRight ? xc : xh, aLeft = hRight ? ac : ah, aRight = hRight ? ah : ac;
  const float xRight = hRight ? xh : xc;
  const bool vBelow = yv > yc;
  const float yTop = vBelow ? yc : yv, aTop = vBelow ? ac : av, aBottom = vBelow ? av : ac;
  const float yBottom = vBelow ? yv : yc;
  const float dx = (aRight - aLeft) / (xRight - xLeft);
  const float dy = (aBottom - aTop) / (yBottom - yTop);
  if (dx == 0.0f && dy == 0.0f) return Plane{.kind = Plane::Kind::Constant, .base = ac};
  if (dy == 0.0f) return Plane{.kind = Plane::Kind::AlongX, .base = aLeft, .dx = dx, .ox = xLeft};
  if (dx == 0.0f) return Plane{.kind = Plane::Kind::AlongY, .base = aTop, .dy = dy, .oy = yTop};
  return Plane{.kind = Plane::Kind::General, .base = ac, .dx = dx, .dy = dy, .ox = xc, .oy = yc};
}

}  // namespace

Primitive setUpTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, int varyings) {
  Primitive p;
  const ScreenVertex* v[3] = {&v0, &v1, &v2};
  for (const ScreenVertex* s : v)
    if (!std::isfinite(s->x) || !std::isfinite(s->y)) return p;
  std::array<std::int64_t, 3> X{snap(v0.x), snap(v1.x), snap(v2.x)};
  std::array<std::int64_t, 3> Y{snap(v0.y), snap(v1.y), snap(v2.y)};
  std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
  if (area == 0) return p;
  if (area < 0) {  // one winding for the edge functions: inside is E >= 0
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    std::swap(v[1], v[2]);
    area = -area;
  }
  p.kind = Primitive::Kind::Triangle;
  p.fx = X;
  p.fy = Y;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
    p.edges[i] = Edge{.a = -dy, .b = dx, .c = dy * X[i] - dx * Y[i], .threshold = topLeft ? 0 : 1};
  }
  const auto [minX, maxX] = std::minmax({X[0], X[1], X[2]});
  const auto [minY, maxY] = std::minmax({Y[0], Y[1], Y[2]});
  p.bounds = PixelRect{firstCentreAtOrAfter(minX), firstCentreAtOrAfter(minY), endCentreAtOrBefore(maxX),
                       endCentreAtOrBefore(maxY)};

  const float x[3] = {toFloat(X[0]), toFloat(X[1]), toFloat(X[2])};
  const float y[3] = {toFloat(Y[0]), toFloat(Y[1]), toFloat(Y[2])};

  // A right angle with axis-aligned legs at vertex c: h shares its row, v its column.
  int c = -1, h = -1, vv = -1;
  for (int i = 0; i < 3 && c < 0; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    if (Y[j] == Y[i] && X[k] == X[i])
      c = i, h = j, vv = k;
    else if (Y[k] == Y[i] && X[j] == X[i])
      c = i, h = k, vv = j;
  }
  if (c >= 0) {
    for (int n = 0; n < varyings; ++n)
      p.planes[n] = rightTrianglePlane(x[c], y[c], v[c]->varying[n], x[h], v[h]->varying[n], y[vv], v[vv]->varying[n]);
    return p;
  }
  const float ex1 = x[1] - x[0], ey1 = y[1] - y[0], ex2 = x[2] - x[0], ey2 = y[2] - y[0];
  const float doubleArea = static_cast<float>(area) / static_cast<float>(kSubpixelOne * kSubpixelOne);
  for (int n = 0; n < varyings; ++n) {
    const float a0 = v[0]->varying[n], d1 = v[1]->varying[n] - a0, d2 = v[2]->varying[n] - a0;
    p.planes[n] = canonical(Plane{.base = a0,
                                  .dx = (d1 * ey2 - d2 * ey1) / doubleArea,
                                  .dy = (d2 * ex1 - d1 * ex2) / doubleArea,
                                  .ox = x[0],
                                  .oy = y[0]});
  }
  return p;
}

Primitive mergeRectangle(const Primitive& a, const Primitive& b, int varyings) {
  Primitive none;
  if (a.kind != Primitive::Kind::Triangle || b.kind != Primitive::Kind::Triangle) return none;
  for (int n = 0; n < varyings; ++n)
    if (!a.planes[n].sameBits(b.planes[n])) return none;
  // Each triangle holds three corners of the rectangle; the corner each lacks is the other's own one,
  // diagonally opposite, so together they tile it along the diagonal they share.
  const std::int64_t left = std::min({a.fx[0], a.fx[1], a.fx[2]}), right = std::max({a.fx[0], a.fx[1], a.fx[2]});
  const std::int64_t top = std::min({a.fy[0], a.fy[1], a.fy[2]}), bottom = std::max({a.fy[0], a.fy[1], a.fy[2]});
  // Corner masks: bit 0 set for the right side, bit 1 for the bottom.
  auto missingCorner = [&](const Primitive& t) {
    unsigned seen = 0;
    for (int i = 0; i < 3; ++i) {
      const bool l = t.fx[i] == left, r = t.fx[i] == right, tp = t.fy[i] == top, bt = t.fy[i] == bottom;
      if (!(l || r) || !(tp || bt)) return -1;
      seen |= 1u << ((r ? 1 : 0) + (bt ? 2 : 0));
    }
    for (int corner = 0; corner < 4; ++corner)
      if (seen == (0xFu & ~(1u << corner))) return corner;
    return -1;
  };
  const int missingA = missingCorner(a), missingB = missingCorner(b);
  if (missingA < 0 || missingB < 0 || (missingA ^ missingB) != 3) return none;

  Primitive rect;
  rect.kind = Primitive::Kind::Rectangle;
  // Left and top edges are inside, right and bottom outside: pixel centres in [left, right) x [top, bottom).
  rect.bounds = PixelRect{firstCentreAtOrAfter(left), firstCentreAtOrAfter(top), firstCentreAtOrAfter(right),
                          firstCentreAtOrAfter(bottom)};
  rect.planes = a.planes;
  return rect;
}

Span triangleSpan(const Primitive& t, int y, int x0, int x1) {
  const std::int64_t py = static_cast<std::int64_t>(y) * kSubpixelOne + kSubpixelHalf;
  std::int64_t begin = x0, end = x1;
  for (const Edge& e : t.edges) {
    const std::int64_t k = e.b * py + e.c;
    if (e.a == 0) {
      if (k < e.threshold) return Span{x0, x0};
      continue;
    }
    const std::int64_t n = e.threshold - k - kSubpixelHalf * e.a;
    if (e.a > 0)
      begin = std::max(begin, ceilDiv(n, kSubpixelOne * e.a));
    else
      end = std::min(end, floorDiv(n, kSubpixelOne * e.a) + 1);
  }
  if (begin >= end) return Span{x0, x0};
  return Span{static_cast<int>(begin), static_cast<int>(end)};
}

bool triangleCovers(const Primitive& t, const PixelRect& r) {
  const int xs[2] = {r.x0, r.x1 - 1}, ys[2] = {r.y0, r.y1 - 1};
  for (int y : ys)
    for (int x : xs) {
      const std::int64_t px = static_cast<std::int64_t>(x) * kSubpixelOne + kSubpixelHalf;
      const std::int64_t py = static_cast<std::int64_t>(y) * kSubpixelOne + kSubpixelHalf;
      for (const Edge& e : t.edges)
        if (e.a * px + e.b * py + e.c < e.threshold) return false;
    }
  return true;
}

namespace {
struct KeyHash {
  std::uint64_t h = 0x243F6A8885A308D3ull;
  void add(std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  void add(float f) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f))); }
};
}  // namespace

std::uint64_t setUpKey(const Primitive& p, int width, int height) {
  if (p.kind == Primitive::Kind::None) return 0;
  if (std::max(p.bounds.x0, 0) >= std::min(p.bounds.x1, width) ||
      std::max(p.bounds.y0, 0) >= std::min(p.bounds.y1, height))
    return 0;
  KeyHash k;
  k.add(static_cast<std::uint64_t>(p.kind));
  k.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.bounds.x0)) << 32 |
        static_cast<std::uint32_t>(p.bounds.y0));
  k.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.bounds.x1)) << 32 |
        static_cast<std::uint32_t>(p.bounds.y1));
  for (int i = 0; i < 3; ++i) {
    k.add(static_cast<std::uint64_t>(p.fx[i]));
    k.add(static_cast<std::uint64_t>(p.fy[i]));
    const Edge& e = p.edges[i];
    for (std::int64_t v : {e.a, e.b, e.c, e.threshold}) k.add(static_cast<std::uint64_t>(v));
  }
  for (const Plane& plane : p.planes) {
    k.add(static_cast<std::uint64_t>(plane.kind));
    for (float v : {plane.base, plane.dx, plane.dy, plane.ox, plane.oy}) k.add(v);
  }
  return k.h != 0 ? k.h : 1;
}

bool sameSetUp(const Primitive& a, const Primitive& b) {
  if (a.kind != b.kind || a.bounds.x0 != b.bounds.x0 || a.bounds.y0 != b.bounds.y0 || a.bounds.x1 != b.bounds.x1 ||
      a.bounds.y1 != b.bounds.y1 || a.fx != b.fx || a.fy != b.fy)
    return false;
  for (int i = 0; i < 3; ++i) {
    const Edge &e = a.edges[i], &f = b.edges[i];
    if (e.a != f.a || e.b != f.b || e.c != f.c || e.threshold != f.threshold) return false;
  }
  for (int n = 0; n < kMaxVaryings; ++n)
    if (!a.planes[n].sameBits(b.planes[n])) return false;
  return true;
}

}  // namespace gpu::soft
