/*
 * Generates one static accessor per listed view member, each returning a reference, so a test can
 * inspect a member, reset it or replace it in place.
 */
#pragma once
// The host tests' way into the view's fields.
#include "host/GlyphfallView.h"

struct GlyphfallViewTestAccess {
// The parameter names both accessor and member, so the two must match.
#define GLYPHFALL_VIEW_FIELD(name) \
  static auto& name(GlyphfallView& v) { return v.name; }
  GLYPHFALL_VIEW_FIELD(device)
  GLYPHFALL_VIEW_FIELD(metalLayer)
  GLYPHFALL_VIEW_FIELD(renderer)
  GLYPHFALL_VIEW_FIELD(sheet)
  GLYPHFALL_VIEW_FIELD(cbCrt)
  GLYPHFALL_VIEW_FIELD(cbDepth)
  GLYPHFALL_VIEW_FIELD(cbDyn)
  GLYPHFALL_VIEW_FIELD(cbMsg)
  GLYPHFALL_VIEW_FIELD(colorWell)
  GLYPHFALL_VIEW_FIELD(sldSpeed)
  GLYPHFALL_VIEW_FIELD(sldDensity)
  GLYPHFALL_VIEW_FIELD(sldSize)
  GLYPHFALL_VIEW_FIELD(sldGlow)
  GLYPHFALL_VIEW_FIELD(sldBloom)
#undef GLYPHFALL_VIEW_FIELD
};
