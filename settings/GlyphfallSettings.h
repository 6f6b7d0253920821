#pragma once
// The twelve user settings, exactly as stored, and the table that says everything else about
// each: its defaults key, the control that shows it and the bound the renderer applies (its
// default is the field's initialiser). Registration, load, save, the options window and apply()
// all walk the table, so a new setting is a field and a row here, plus a place for its control
// in the options window. load() and save() use the key-file store beside this file; the renderer
// only applies a record, the host loads and saves it.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// How the options window shows a setting: a check box, a slider, or a channel of the colour well.
enum class SettingControl { CheckBox, Slider, ColorRed, ColorGreen, ColorBlue };

// The renderer's bound of a number. Below `lower`, and for a value that is not a number, it
// gives `lower`; above `upper` it gives `upper`.
struct SettingClamp {
  double lower;
  double upper = INFINITY;
  double operator()(double value) const { return value >= lower ? std::fmin(value, upper) : lower; }
};

using SettingField = std::variant<bool GlyphfallSettings::*, double GlyphfallSettings::*>;

struct SettingKey {
  std::string_view key;
  SettingField field;
  SettingControl control;
  double sliderMin = 0.0;  // a slider's range; it is created at its minimum
  double sliderMax = 0.0;
  std::optional<SettingClamp> clamp = std::nullopt;  // none: applied as stored
};

// In the record's order, which is also the order of reads and writes.
inline constexpr std::array<SettingKey, 12> kSettingKeys{{
    {.key = "crt", .field = &GlyphfallSettings::crt, .control = SettingControl::CheckBox},
    {.key = "depthBlur", .field = &GlyphfallSettings::depthBlur, .control = SettingControl::CheckBox},
    {.key = "dynamics", .field = &GlyphfallSettings::dynamics, .control = SettingControl::CheckBox},
    {.key = "messages", .field = &GlyphfallSettings::messages, .control = SettingControl::CheckBox},
    {.key = "colR", .field = &GlyphfallSettings::colR, .control = SettingControl::ColorRed},
    {.key = "colG", .field = &GlyphfallSettings::colG, .control = SettingControl::ColorGreen},
    {.key = "colB", .field = &GlyphfallSettings::colB, .control = SettingControl::ColorBlue},
    {.key = "speed",
     .field = &GlyphfallSettings::speed,
     .control = SettingControl::Slider,
     .sliderMin = 0.3,
     .sliderMax = 2.5,
     .clamp = SettingClamp{.lower = 0.1}},
    {.key = "density",
     .field = &GlyphfallSettings::density,
     .control = SettingControl::Slider,
     .sliderMin = 0.3,
     .sliderMax = 1.0,
     .clamp = SettingClamp{.lower = 0.2, .upper = 1.0}},
    {.key = "fontScale",
     .field = &GlyphfallSettings::fontScale,
     .control = SettingControl::Slider,
     .sliderMin = 0.6,
     .sliderMax = 1.8,
     .clamp = SettingClamp{.lower = 0.6, .upper = 1.8}},
    {.key = "bloomStr",
     .field = &GlyphfallSettings::bloomStr,
     .control = SettingControl::Slider,
     .sliderMin = 0.0,
     .sliderMax = 2.0,
     .clamp = SettingClamp{.lower = 0.0}},
    {.key = "glow",
     .field = &GlyphfallSettings::glow,
     .control = SettingControl::Slider,
     .sliderMin = 0.0,
     .sliderMax = 1.0,
     .clamp = SettingClamp{.lower = 0.0, .upper = 1.0}},
}};

// The row of a field. Evaluated at compile time (see clampedSetting), a field without a row does
// not compile.
constexpr const SettingKey& settingKey(double GlyphfallSettings::*field) {
  for (const SettingKey& row : kSettingKeys) {
    // index() and get<>, not get_if: the sanitizer builds do not fold get_if's null test.
    if (row.field.index() == 1 && std::get<1>(row.field) == field) return row;
  }
  throw "a number of the settings record without a row in kSettingKeys";
}

// The field's value as the renderer takes it: clamped where its row says so.
template <double GlyphfallSettings::*Field>
double clampedSetting(const GlyphfallSettings& s) {
  constexpr const SettingKey& row = settingKey(Field);
  return row.clamp ? (*row.clamp)(s.*Field) : s.*Field;
}
