/*
 * Loads a key file, turns one group of it into typed values, and puts values back for saving. The
 * group's entries carry no type, so reading infers it from the text: boolean first, then number,
 * then string. A caller that saves should change the key file it got from the read and write that
 * one out, since the whole file is replaced and other groups survive only by being in it. Writing
 * does not look at the read's state, so the caller must hold back after Unreadable.
 */
#include "host/DefaultsFile.h"

#include <glib/gstdio.h>

#include <charconv>
#include <optional>

namespace host {

namespace {

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Takes the text only if all of it is a number, whatever the locale: "1.5" gives 1.5, while "1.5x"
// stops at the x and gives none, as does empty text.
std::optional<double> parseNumber(const char* text) {
  char* end = nullptr;
  const double number = g_ascii_strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return number;
}

}  // namespace

DefaultsFile readDefaultsFile(const std::string& path) {
  DefaultsFile file{.state = DefaultsFileState::Missing, .keyFile = KeyFilePtr(g_key_file_new())};
  GError* rawError = nullptr;
  // Comments and translations are kept so that a rewrite preserves what others put there.
  if (g_key_file_load_from_file(file.keyFile.get(), path.c_str(),
                                static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                &rawError)) {
    file.state = DefaultsFileState::Loaded;
    return file;
  }
  // Owned only from here: a successful load leaves the error null and has already returned.
  std::unique_ptr<GError, ErrorDeleter> error(rawError);
  // A failed parse can leave groups behind; start from an empty file either way.
  file.keyFile.reset(g_key_file_new());
  if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    file.state = DefaultsFileState::Missing;
  } else if (error && error->domain == G_KEY_FILE_ERROR) {
    file.state = DefaultsFileState::Corrupt;
  } else {
    file.state = DefaultsFileState::Unreadable;
  }
  return file;
}

std::map<std::string, DefaultsValue> readDomain(GKeyFile* keyFile, const std::string& group) {
  std::map<std::string, DefaultsValue> values;
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(keyFile, group.c_str(), &count, nullptr);
  // A group that does not exist gives null keys, hence an empty map.
  if (keys == nullptr) return values;
  for (gsize i = 0; i < count; ++i) {
    gchar* raw = g_key_file_get_value(keyFile, group.c_str(), keys[i], nullptr);
    if (raw == nullptr) continue;
    const std::string text(raw);
    g_free(raw);
    if (text == "true" || text == "false") {
      values[keys[i]] = text == "true";
    } else if (auto number = parseNumber(text.c_str())) {
      values[keys[i]] = *number;
    } else {
      // The raw text still holds escapes such as \n, which this call resolves; if it fails, the
      // raw text stands in.
      gchar* unescaped = g_key_file_get_string(keyFile, group.c_str(), keys[i], nullptr);
      values[keys[i]] = std::string(unescaped != nullptr ? unescaped : text.c_str());
      g_free(unescaped);
    }
  }
  g_strfreev(keys);
  return values;
}

bool isStorableKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

void writeValue(GKeyFile* keyFile, const std::string& group, const std::string& key, const DefaultsValue& value) {
  // A key such as "a b" is dropped without a word to the caller.
  if (!isStorableKey(key)) return;
  if (const bool* b = std::get_if<bool>(&value)) {
    g_key_file_set_boolean(keyFile, group.c_str(), key.c_str(), *b);
  } else if (const double* d = std::get_if<double>(&value)) {
    // The shortest text that reads back to the same double, in any locale ("nan", "inf" included).
    char text[64];
    // to_chars adds no terminator, so one byte is held back for it.
    const auto end = std::to_chars(text, text + sizeof text - 1, *d).ptr;
    *end = '\0';
    g_key_file_set_value(keyFile, group.c_str(), key.c_str(), text);
  } else {
    g_key_file_set_string(keyFile, group.c_str(), key.c_str(), std::get<std::string>(value).c_str());
  }
}

bool writeDefaultsFile(GKeyFile* keyFile, const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  // An existing folder also counts as success and keeps its mode; 0700 applies to those created
  // here.
  const bool haveFolder = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  if (!haveFolder) return false;

  gsize length = 0;
  gchar* data = g_key_file_to_data(keyFile, &length, nullptr);
  // CONSISTENT: written to a temporary file in the same folder and renamed over the old one.
  const bool written = g_file_set_contents_full(path.c_str(), data, static_cast<gssize>(length),
                                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, nullptr) != FALSE;
  g_free(data);
  return written;
}

}  // namespace host
