/*
 * Turns a span of float colours into stored bytes along one of three paths, chosen once per span:
 * a plain write without blending, a loop for source-over, and blendOne for every other state. The
 * blending paths read the stored bytes back as floats, so overlapping spans must be written in
 * drawing order.
 */
#include "gpu/soft/pixel/Blend.h"

#include <algorithm>

namespace gpu::soft {
namespace {

struct Rgba {
  float r, g, b, a;
};

// For the alpha channel blendOne passes alpha as the channel value too, so there SourceColor and
// SourceAlpha give the same factor.
float factor(BlendFactor f, float sourceChannel, float sourceAlpha, float destinationChannel, float destinationAlpha) {
  switch (f) {
    case BlendFactor::Zero: return 0.0f;
    case BlendFactor::One: return 1.0f;
    case BlendFactor::SourceColor: return sourceChannel;
    case BlendFactor::OneMinusSourceColor: return 1.0f - sourceChannel;
    case BlendFactor::SourceAlpha: return sourceAlpha;
    case BlendFactor::OneMinusSourceAlpha: return 1.0f - sourceAlpha;
    case BlendFactor::DestinationColor: return destinationChannel;
    case BlendFactor::OneMinusDestinationColor: return 1.0f - destinationChannel;
    case BlendFactor::DestinationAlpha: return destinationAlpha;
    case BlendFactor::OneMinusDestinationAlpha: return 1.0f - destinationAlpha;
  }
  return 0.0f;
}

// Min and Max ignore the factors. Results may leave [0, 1] and are clamped only when stored:
// ReverseSubtract of 0.5 from 0.2 with factors of One gives -0.3, stored as 0.
float operate(BlendOperation op, float source, float sourceFactor, float destination, float destinationFactor) {
  switch (op) {
    case BlendOperation::Add: return source * sourceFactor + destination * destinationFactor;
    case BlendOperation::Subtract: return source * sourceFactor - destination * destinationFactor;
    case BlendOperation::ReverseSubtract: return destination * destinationFactor - source * sourceFactor;
    case BlendOperation::Min: return std::min(source, destination);
    case BlendOperation::Max: return std::max(source, destination);
  }
  return source;
}

Rgba blendOne(const BlendState& s, const Rgba& src, const Rgba& dst) {
  auto channel = [&](float sc, float dc) {
    return operate(s.rgbOperation, sc, factor(s.sourceRGB, sc, src.a, dc, dst.a), dc,
                   factor(s.destinationRGB, sc, src.a, dc, dst.a));
  };
  return Rgba{channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b),
              operate(s.alphaOperation, src.a, factor(s.sourceAlpha, src.a, src.a, dst.a, dst.a), dst.a,
                      factor(s.destinationAlpha, src.a, src.a, dst.a, dst.a))};
}

}  // namespace

// The colour arrays must hold n values and `row` 4 * n bytes; `target` supplies only the byte
// order.
void writeSpan(const BlendState& blend, const Image& target, std::uint8_t* row, int n, const SpanColors& c) {
  const int ro = target.redOffset(), bo = target.blueOffset();
  if (!blend.enabled) {
    for (int i = 0; i < n; ++i) {
      std::uint8_t* p = row + 4 * i;
      p[ro] = floatToUnorm(c.r[i]);
      p[1] = floatToUnorm(c.g[i]);
      p[bo] = floatToUnorm(c.b[i]);
      p[3] = floatToUnorm(c.a[i]);
    }
    return;
  }
  // The same sums as blendOne makes for this state, without choosing factors and operation per
  // channel.
  if (blend.isSourceOver()) {
    for (int i = 0; i < n; ++i) {
      const float a = c.a[i];
      // Exact to skip: with alpha 0 each channel is dst * 1 + src * 0, the stored value itself
      // (for a finite source colour; x - x is 0 exactly when x is finite).
      if (a == 0.0f && c.r[i] - c.r[i] == 0.0f && c.g[i] - c.g[i] == 0.0f && c.b[i] - c.b[i] == 0.0f) continue;
      // An infinite or NaN colour with alpha 0 gets this far: times 0 it is NaN, which
      // floatToUnorm stores as 0, so skipping it would leave other bytes.
      const float keep = 1.0f - a;
      std::uint8_t* p = row + 4 * i;
      const float dr = kUnormToFloat[p[ro]], dg = kUnormToFloat[p[1]], db = kUnormToFloat[p[bo]],
                  da = kUnormToFloat[p[3]];
      p[ro] = floatToUnorm(c.r[i] * a + dr * keep);
      p[1] = floatToUnorm(c.g[i] * a + dg * keep);
      p[bo] = floatToUnorm(c.b[i] * a + db * keep);
      // Alpha is weighted by itself as well: 0.5 over a stored 0 gives 0.25, the byte 64.
      p[3] = floatToUnorm(a * a + da * keep);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    std::uint8_t* p = row + 4 * i;
    // All four channels are read before any is written, since the colour factors may need the old
    // alpha.
    const Rgba dst{kUnormToFloat[p[ro]], kUnormToFloat[p[1]], kUnormToFloat[p[bo]], kUnormToFloat[p[3]]};
    const Rgba out = blendOne(blend, Rgba{c.r[i], c.g[i], c.b[i], c.a[i]}, dst);
    p[ro] = floatToUnorm(out.r);
    p[1] = floatToUnorm(out.g);
    p[bo] = floatToUnorm(out.b);
    p[3] = floatToUnorm(out.a);
  }
}

}  // namespace gpu::soft
