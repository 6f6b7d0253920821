#pragma once
// Writing fragment colours into an 8-bit target: blending with the configured factors and
// operations in 32-bit floats against the stored value, then rounding to the nearest 8-bit unorm
// (clamped to [0, 1]). Each fragment is rounded as it is written, as a hardware target does.
#include <cstdint>

#include "gpu/Types.h"
#include "gpu/soft/pixel/Image.h"

namespace gpu::soft {

struct BlendState {
  bool enabled = false;
  BlendOperation rgbOperation = BlendOperation::Add;
  BlendOperation alphaOperation = BlendOperation::Add;
  BlendFactor sourceRGB = BlendFactor::One;
  BlendFactor sourceAlpha = BlendFactor::One;
  BlendFactor destinationRGB = BlendFactor::Zero;
  BlendFactor destinationAlpha = BlendFactor::Zero;

  // Source colour times source alpha over the destination times one minus it, for all channels.
  bool isSourceOver() const {
    return enabled && rgbOperation == BlendOperation::Add && alphaOperation == BlendOperation::Add &&
           sourceRGB == BlendFactor::SourceAlpha && sourceAlpha == BlendFactor::SourceAlpha &&
           destinationRGB == BlendFactor::OneMinusSourceAlpha && destinationAlpha == BlendFactor::OneMinusSourceAlpha;
  }
};

// Fragment colours of one span, red, green, blue and alpha apart.
struct SpanColors {
  const float* r;  // Not owned (all four): the caller's scratch rows.
  const float* g;
  const float* b;
  const float* a;
};

// Writes n fragments into `row` (the target's texels starting at the span's first pixel).
void writeSpan(const BlendState& blend, const Image& target, std::uint8_t* row, int n, const SpanColors& colors);

}  // namespace gpu::soft
