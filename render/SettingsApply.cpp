// Turns a stored settings record into the renderer's working values. The record holds whatever
// the store held; every bound is applied here, and a value that is not a number falls to the
// lower bound.
#include <cfloat>
#include <cmath>

#include "render/GlyphfallRenderer.h"
#include "render/GlyphfallSettings.h"

namespace {

// The nearest 32-bit float. A finite value beyond the float range narrows to the largest float
// rather than overflowing, which the language leaves undefined.
float narrow(double value) {
  if (value > FLT_MAX) return std::isinf(value) ? INFINITY : FLT_MAX;
  if (value < -FLT_MAX) return std::isinf(value) ? -INFINITY : -FLT_MAX;
  return static_cast<float>(value);
}

// A pale tint of the rain colour, in 32-bit arithmetic: the product is rounded before the sum.
float headChannel(float channel) {
  const float product = channel * 0.15f;
  return std::fmin(product + 0.85f, 1.0f);
}

}  // namespace

void GlyphfallRenderer::apply(const GlyphfallSettings& s) {
  // fmax and fmin return the other operand when one is NaN; the comparisons below are false
  // for NaN, so it takes the lower bound there too.
  speedMul = std::fmax(s.speed, 0.1);
  density = std::fmin(std::fmax(s.density, 0.2), 1.0);
  fontScale = narrow(s.fontScale >= 0.6 ? std::fmin(s.fontScale, 1.8) : 0.6);
  bloomStrength = narrow(s.bloomStr >= 0.0 ? s.bloomStr : 0.0);
  useCrt = s.crt;
  useDepthBlur = s.depthBlur;
  useDynamics = s.dynamics;
  useMessages = s.messages;
  glowAmt = narrow(s.glow >= 0.0 ? std::fmin(s.glow, 1.0) : 0.0);
  baseGreen = {narrow(s.colR), narrow(s.colG), narrow(s.colB)};
  for (std::size_t i = 0; i < 3; ++i) headGreen[i] = headChannel(baseGreen[i]);
  needsRebuild = true;
}
