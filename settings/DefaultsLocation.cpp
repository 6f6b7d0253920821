/*
 * Works out where settings files belong, without creating or checking any folder. Both path
 * functions ask userConfigFolder() first and pass on its empty result, so callers must expect no
 * path. The module name passes through safeFileStem() before joining, so it cannot add a folder
 * level.
 */
#include "settings/DefaultsLocation.h"

#include <glib.h>

#include <cstdlib>

namespace settings {

namespace {

bool isSafeFileCharacter(char c) { return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-'; }

std::string buildPath(const std::string& first, const std::string& second, const std::string& third = {}) {
  // The argument list ends at the first null, so an empty `third` gives a two-part path.
  gchar* path = g_build_filename(first.c_str(), second.c_str(), third.empty() ? nullptr : third.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

std::string safeFileStem(std::string_view name) {
  std::string stem;
  const bool utf8 = g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    // One '_' per character, not per byte, when the name is valid UTF-8.
    std::size_t width = 1;
    if (utf8 && (static_cast<unsigned char>(c) & 0x80) != 0) {
      width = static_cast<std::size_t>(g_utf8_next_char(name.data() + i) - (name.data() + i));
    }
    // Valid "é1" (three bytes) gives "_1"; in invalid UTF-8 each byte above 0x7F gives its own
    // '_'.
    stem += isSafeFileCharacter(c) && width == 1 ? c : '_';
    i += width;
  }
  // No hidden file, and never "." or "..".
  stem.erase(0, stem.find_first_not_of('.'));
  // For ".." find_first_not_of() returns npos, so erase() has cleared the whole stem.
  if (stem.empty()) stem = "module";
  return stem;
}

std::optional<std::string> userConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && g_path_is_absolute(config)) return std::string(config);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') home = g_get_home_dir();
  // A relative HOME ends here; g_get_home_dir() replaces only an unset or empty one.
  if (home == nullptr || !g_path_is_absolute(home)) return std::nullopt;
  return buildPath(home, ".config");
}

std::optional<std::string> moduleDefaultsPath(std::string_view moduleName) {
  auto config = userConfigFolder();
  if (!config) return std::nullopt;
  return buildPath(*config, "glyphfall", safeFileStem(moduleName) + ".conf");
}

std::optional<std::string> standardDefaultsPath() {
  auto config = userConfigFolder();
  if (!config) return std::nullopt;
  return buildPath(*config, "glyphfall.conf");
}

}  // namespace settings
