// Turns a stored settings record into the renderer's working values. The record holds whatever
// the store held; every bound is applied here, as the settings table gives it, and a value that
// is not a number falls to the lower bound.
#include <cfloat>
#include <cmath>

#include "render/GlyphfallRenderer.h"
#include "settings/GlyphfallSettings.h"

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
  using S = GlyphfallSettings;
  speedMul = clampedSetting<&S::speed>(s);
  density = clampedSetting<&S::density>(s);
  fontScale = narrow(clampedSetting<&S::fontScale>(s));
  bloomStrength = narrow(clampedSetting<&S::bloomStr>(s));
  useCrt = s.crt;
  useDepthBlur = s.depthBlur;
  useDynamics = s.dynamics;
  useMessages = s.messages;
  glowAmt = narrow(clampedSetting<&S::glow>(s));
  // The colour is not bounded: a channel above 1 stays above 1.
  baseGreen = {narrow(clampedSetting<&S::colR>(s)), narrow(clampedSetting<&S::colG>(s)),
               narrow(clampedSetting<&S::colB>(s))};
  for (std::size_t i = 0; i < 3; ++i) headGreen[i] = headChannel(baseGreen[i]);
  needsRebuild = true;
}
