#pragma once
// The twelve user settings, exactly as stored; every clamp happens when they are applied.
// The record is all the renderer needs of them. Its store lives with the host, which defines
// moduleName(), load() and save(); only the host calls them.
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
  // The stored values, the defaults where the store has none. A file that cannot be read is
  // logged and reads as the defaults.
  static GlyphfallSettings load();
  // Writes all twelve values. False when they could not be written (logged, naming the file and
  // the reason); the file is then as it was.
  bool save() const;

  friend bool operator==(const GlyphfallSettings&, const GlyphfallSettings&) = default;
};
