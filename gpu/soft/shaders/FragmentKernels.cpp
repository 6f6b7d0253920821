// Implements: f_main (atlas alpha times the vertex colour), f_copy (a texture sample) and f_post
// (scene plus bloom, scanlines, vignette, flicker) in 32-bit floats, one span of pixels at a time.
#include "gpu/soft/shaders/FragmentKernels.h"

#include <cmath>

#include "gpu/soft/shaders/GlyphKernel.h"
#include "gpu/soft/shaders/KernelSupport.h"
#include "gpu/soft/shaders/PassKernel.h"

namespace gpu::soft {
namespace {

// Sampling positions of one texture over a primitive's pixels within a tile. A coordinate that
// does not change along a row or a column is set up once for it: the set-up is a function of the
// coordinate alone, so the values are exactly those of a set-up per pixel.
class UvAxes {
 public:
  // Keeps references to the texture and both planes, so all three must outlive this object. The
  // clip may be at most kMaxSpan wide, the size of column_; an empty one fills nothing, which is
  // fine as long as span() is not called.
  UvAxes(const SampledImage& t, const Plane& u, const Plane& v, const PixelRect& clip)
      : texture_(t), u_(u), v_(v), filter_(chooseFilter(t, u, v)), x0_(clip.x0), columns_(dependsOnXOnly(u)) {
    if (columns_)
      for (int x = clip.x0; x < clip.x1; ++x) column_[x - x0_] = t.axisX(u.at(centre(x), 0.0f), filter_);
  }

  // Writes the sampling positions of n pixels of row y, starting at xs, to ax and ay. The run must
  // lie inside the constructor's clip, because column_ is indexed from the clip's left edge: with
  // x0 = 256 and xs = 260, the first pixel takes column_[4].
  void span(int y, int xs, int n, Axis* ax, Axis* ay) const {
    const float py = centre(y);
    if (columns_) {
      for (int i = 0; i < n; ++i) ax[i] = column_[xs - x0_ + i];
    } else {
      for (int i = 0; i < n; ++i) ax[i] = texture_.axisX(u_.at(centre(xs + i), py), filter_);
    }
    // A v that ignores x needs one set-up per row, so x is passed as 0 and the result is copied to
    // each pixel.
    if (dependsOnYOnly(v_)) {
      const Axis row = texture_.axisY(v_.at(0.0f, py), filter_);
      for (int i = 0; i < n; ++i) ay[i] = row;
    } else {
      for (int i = 0; i < n; ++i) ay[i] = texture_.axisY(v_.at(centre(xs + i), py), filter_);
    }
  }

 private:
  const SampledImage& texture_;
  const Plane& u_;
  const Plane& v_;
  SamplerMinMagFilter filter_;
  int x0_;
  bool columns_;
  // Filled only when columns_ is true, and then only up to the clip's width; the rest stays
  // uninitialised.
  Axis column_[kMaxSpan];
};

void fillPlane(const Plane& p, int y, int xs, int n, float* out) {
  const float py = centre(y);
  if (p.kind == Plane::Kind::Constant) {
    for (int i = 0; i < n; ++i) out[i] = p.base;
  } else {
    for (int i = 0; i < n; ++i) out[i] = p.at(centre(xs + i), py);
  }
}

std::uint8_t* pixel(const Image& target, int x, int y) { return target.row(y) + 4 * static_cast<std::size_t>(x); }

// Planes 0 and 1 carry u and v, planes 2 to 5 the vertex colour's red, green, blue and alpha.
void shadeMain(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  const SampledImage& atlas = draw.textures[0];
  const UvAxes axes(atlas, p.planes[0], p.planes[1], clip);
  Axis ax[kMaxSpan], ay[kMaxSpan];
  float r[kMaxSpan], g[kMaxSpan], b[kMaxSpan], a[kMaxSpan];
  const std::uint8_t* texels = atlas.image.data;
  forEachSpan(p, clip, [&](int y, int xs, int xe) {
    const int n = xe - xs;
    axes.span(y, xs, n, ax, ay);
    fillPlane(p.planes[2], y, xs, n, r);
    fillPlane(p.planes[3], y, xs, n, g);
    fillPlane(p.planes[4], y, xs, n, b);
    fillPlane(p.planes[5], y, xs, n, a);
    // Only byte 3 of the atlas texels is read, so their colour has no effect. A sample of 0.5
    // under a vertex alpha of 0.8 gives 0.4.
    for (int i = 0; i < n; ++i) a[i] = combine(texels, ax[i], ay[i], 3) * a[i];
    writeSpan(draw.blend, target, pixel(target, xs, y), n, SpanColors{r, g, b, a});
  });
}

void shadeCopy(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  const SampledImage& src = draw.textures[0];
  const UvAxes axes(src, p.planes[0], p.planes[1], clip);
  Axis ax[kMaxSpan], ay[kMaxSpan];
  float r[kMaxSpan], g[kMaxSpan], b[kMaxSpan], a[kMaxSpan];
  const std::uint8_t* texels = src.image.data;
  // Red and blue swap places between pixel layouts, while green stays at byte 1 and alpha at byte
  // 3.
  const int ro = src.image.redOffset(), bo = src.image.blueOffset();
  forEachSpan(p, clip, [&](int y, int xs, int xe) {
    const int n = xe - xs;
    axes.span(y, xs, n, ax, ay);
    for (int i = 0; i < n; ++i) {
      r[i] = combine(texels, ax[i], ay[i], ro) + kCopyTieBias;
      g[i] = combine(texels, ax[i], ay[i], 1) + kCopyTieBias;
      b[i] = combine(texels, ax[i], ay[i], bo) + kCopyTieBias;
      a[i] = combine(texels, ax[i], ay[i], 3) + kCopyTieBias;
    }
    writeSpan(draw.blend, target, pixel(target, xs, y), n, SpanColors{r, g, b, a});
  });
}

// The order matters: bloom is added first, so scanlines, vignette and flicker darken scene and
// bloom together.
void shadePost(const DrawJob& draw, const Primitive& p, const PixelRect& clip, const Image& target) {
  const PostU& u = draw.uniforms;
  const SampledImage& scene = draw.textures[0];
  const SampledImage& bloomTex = draw.textures[1];
  const bool bloom = u.bloom > 0.0f;
  const UvAxes sceneAxes(scene, p.planes[0], p.planes[1], clip);
  // The bloom texture is not read when bloom is off; it need not even be bound.
  const UvAxes bloomAxes(bloom ? bloomTex : scene, p.planes[0], p.planes[1], bloom ? clip : PixelRect{});
  // Depends on the uniforms alone, so all tiles of a draw get the same factor. With flicker 0.2
  // and a fraction of 0.25 it is 0.95.
  float flickerFactor = 1.0f;
  if (u.flicker > 0.0f) {
    const float s = std::sin(u.time * 12.9898f) * 43758.5453f;
    // For a tiny negative s such as -1e-9, s - floor(s) rounds to exactly 1.0f, hence the cap.
    const float fl = std::fmin(s - std::floor(s), 0x1.fffffep-1f);  // fract stays below 1
    flickerFactor = 1.0f - u.flicker * fl;
  }
  Axis ax[kMaxSpan], ay[kMaxSpan];
  float uu[kMaxSpan], vv[kMaxSpan];
  float r[kMaxSpan], g[kMaxSpan], b[kMaxSpan], one[kMaxSpan];
  // Output alpha is 1 everywhere; the scene's own alpha is not read.
  for (float& v : one) v = 1.0f;
  const int sro = scene.image.redOffset(), sbo = scene.image.blueOffset();
  const int bro = bloomTex.image.redOffset(), bbo = bloomTex.image.blueOffset();
  forEachSpan(p, clip, [&](int y, int xs, int xe) {
    const int n = xe - xs;
    sceneAxes.span(y, xs, n, ax, ay);
    for (int i = 0; i < n; ++i) {
      r[i] = combine(scene.image.data, ax[i], ay[i], sro);
      g[i] = combine(scene.image.data, ax[i], ay[i], 1);
      b[i] = combine(scene.image.data, ax[i], ay[i], sbo);
    }
    if (bloom) {
      // Overwrites the scene's positions in ax and ay, so the scene must already be sampled.
      bloomAxes.span(y, xs, n, ax, ay);
      for (int i = 0; i < n; ++i) {
        r[i] = r[i] + u.bloom * combine(bloomTex.image.data, ax[i], ay[i], bro);
        g[i] = g[i] + u.bloom * combine(bloomTex.image.data, ax[i], ay[i], 1);
        b[i] = b[i] + u.bloom * combine(bloomTex.image.data, ax[i], ay[i], bbo);
      }
    }
    // An effect that reads uu or vv must be part of this condition, or it sees stale values.
    if (u.scan > 0.0f || u.vignette > 0.0f) {
      fillPlane(p.planes[0], y, xs, n, uu);
      fillPlane(p.planes[1], y, xs, n, vv);
    }
    if (u.scan > 0.0f) {
      for (int i = 0; i < n; ++i) {
        // The cosine is mapped to [0, 1], so f runs from 1 - scan to 1: with scan 0.3, a cosine of
        // -1 gives 0.7.
        const float sl = 0.5f + 0.5f * std::cos(vv[i] * u.res[1] * 2.0f);
        const float f = 1.0f - u.scan * (1.0f - sl);
        r[i] *= f;
        g[i] *= f;
        b[i] *= f;
      }
    }
    if (u.vignette > 0.0f) {
      for (int i = 0; i < n; ++i) {
        const float dx = uu[i] - 0.5f, dy = vv[i] - 0.5f;
        // In a corner dx * dx + dy * dy is 0.5, so vignette 0.5 gives 0.45, while vignette 1 would
        // give -0.1 and is held at 0.
        const float f = std::fmin(std::fmax(1.0f - u.vignette * (dx * dx + dy * dy) * 2.2f, 0.0f), 1.0f);
        r[i] *= f;
        g[i] *= f;
        b[i] *= f;
      }
    }
    if (u.flicker > 0.0f) {
      for (int i = 0; i < n; ++i) {
        r[i] *= flickerFactor;
        g[i] *= flickerFactor;
        b[i] *= flickerFactor;
      }
    }
    writeSpan(draw.blend, target, pixel(target, xs, y), n, SpanColors{r, g, b, one});
  });
}

}  // namespace

void shadePrimitive(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip, const Image& target) {
  // A fast kernel returns true once it has handled the primitive. One that returns false must not
  // have written pixels, or the next kernel would blend over them a second time.
  if (shadeGlyphRectangle(draw, primitive, clip, target) || shadeSeparablePass(draw, primitive, clip, target)) return;
  shadePrimitiveReference(draw, primitive, clip, target);
}

void shadePrimitiveReference(const DrawJob& draw, const Primitive& primitive, const PixelRect& clip,
                             const Image& target) {
  switch (draw.fragment) {
    case Program::FMain: shadeMain(draw, primitive, clip, target); break;
    case Program::FCopy: shadeCopy(draw, primitive, clip, target); break;
    case Program::FPost: shadePost(draw, primitive, clip, target); break;
    // Vertex programs shade nothing. Listing them instead of using a default lets compiler switch
    // warnings point out a newly added program.
    case Program::VMain:
    case Program::VPost: break;
  }
}

}  // namespace gpu::soft
