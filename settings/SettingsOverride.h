#pragma once
// Values that stand in for stored settings for one run (the command line's): laid over the
// record the store yields, never saved. The renderer's bounds apply to them as to stored values.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "settings/GlyphfallSettings.h"

class SettingsOverride {
 public:
  // A key of kSettingKeys; false for any other. A flag is set with its value 0 or 1.
  bool set(std::string_view key, double value) {
    const std::optional<std::size_t> row = rowOf(key);
    if (!row) return false;
    values[*row] = value;
    return true;
  }
  // The stored value holds again for `key`.
  void drop(std::string_view key) {
    if (const std::optional<std::size_t> row = rowOf(key)) values[*row].reset();
  }
  bool has(std::string_view key) const {
    const std::optional<std::size_t> row = rowOf(key);
    return row && values[*row].has_value();
  }
  bool empty() const {
    for (const auto& value : values)
      if (value) return false;
    return true;
  }

  // `stored` with every given value in place of its own.
  GlyphfallSettings over(GlyphfallSettings stored) const {
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
      if (!values[i]) continue;
      const double value = *values[i];
      std::visit(
          [&](auto field) {
            if constexpr (std::is_same_v<decltype(field), bool GlyphfallSettings::*>)
              stored.*field = value != 0.0;
            else
              stored.*field = value;
          },
          kSettingKeys[i].field);
    }
    return stored;
  }

  friend bool operator==(const SettingsOverride&, const SettingsOverride&) = default;

 private:
  static std::optional<std::size_t> rowOf(std::string_view key) {
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i)
      if (kSettingKeys[i].key == key) return i;
    return std::nullopt;
  }

  // By row of kSettingKeys; empty: the stored value holds.
  std::array<std::optional<double>, kSettingKeys.size()> values{};
};
