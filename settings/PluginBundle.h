#pragma once
// The plug-in bundle that holds GlyphfallView, as far as the defaults need it: its identifier
// names the module's defaults domain.
#include <optional>
#include <string>

namespace settings {

inline constexpr const char* kPluginBundleIdentifier = "org.glyphfall.Glyphfall";
// Names the domain when the bundle has no identifier.
inline constexpr const char* kFallbackModuleName = "org.glyphfall.saver";

// The identifier of the bundle that contains GlyphfallView; none when it has none.
std::optional<std::string> bundleIdentifierForViewClass();

// The bundle's identifier, or the fixed fallback when there is none (or it is empty).
std::string moduleNameForBundleIdentifier(const std::optional<std::string>& identifier);

}  // namespace settings
