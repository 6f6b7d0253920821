/*
 * Supplies a fixed identifier and replaces a missing or empty one, so the domain name is never
 * empty.
 */
#include "settings/PluginBundle.h"

namespace settings {

std::optional<std::string> bundleIdentifierForViewClass() { return std::string(kPluginBundleIdentifier); }

std::string moduleNameForBundleIdentifier(const std::optional<std::string>& identifier) {
  if (!identifier || identifier->empty()) return kFallbackModuleName;
  return *identifier;
}

}  // namespace settings
