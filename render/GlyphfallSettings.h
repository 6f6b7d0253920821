#pragma once
// The twelve user settings, exactly as stored; every clamp happens when they are applied.
#include <string>

struct GlyphfallSettings {
  bool crt = false;
  bool depthBlur = true;
  bool dynamics = true;
  bool messages = false;
  double colR = 0.1;
  double colG = 1.0;
  double colB = 0.35;
  double speed = 1.0;
  double density = 1.0;
  double fontScale = 1.0;
  double bloomStr = 0.55;
  double glow = 0.45;

  // The per-module defaults domain: the plug-in bundle's identifier, computed once.
  static const std::string& moduleName();
  static GlyphfallSettings load();
  void save() const;

  friend bool operator==(const GlyphfallSettings&, const GlyphfallSettings&) = default;
};
