#pragma once
// Holds the key-file editor to GLib's parser: for a text GLib accepts, each group GLib reads has
// in the editor's reading the same keys with the same raw values (locale variants aside, which
// the editor leaves out). Shared by the unit tests and the settings fuzzer; GLib only.
#include <glib.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "settings/KeyFileText.h"

namespace keyfile_agreement {

inline std::string describe(const std::map<std::string, std::string>& entries) {
  std::string text = "{";
  for (const auto& [key, value] : entries) {
    gchar* shown = g_strescape(value.c_str(), nullptr);
    text += ' ';
    text += key;
    text += "=<";
    text += shown;
    text += '>';
    g_free(shown);
  }
  text += " }";
  return text;
}

// The first group where the two readings differ, said in a line; empty when they agree or GLib
// rejects the text.
inline std::string firstDisagreement(std::string_view text) {
  GKeyFile* keyFile = g_key_file_new();
  if (!g_key_file_load_from_data(keyFile, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(keyFile);
    return {};
  }
  std::string difference;
  gchar** groups = g_key_file_get_groups(keyFile, nullptr);
  for (gchar** group = groups; *group != nullptr && difference.empty(); ++group) {
    std::map<std::string, std::string> byGLib, byEditor;
    gchar** keys = g_key_file_get_keys(keyFile, *group, nullptr, nullptr);
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
      if (std::strchr(*key, '[') != nullptr) continue;
      gchar* value = g_key_file_get_value(keyFile, *group, *key, nullptr);
      byGLib[*key] = value != nullptr ? value : "";
      g_free(value);
    }
    g_strfreev(keys);
    for (const settings::KeyFileEntry& entry : settings::groupEntries(text, *group)) byEditor[entry.key] = entry.value;
    // Appended piece by piece: GCC 12 reports a false -Wrestrict for a chain of operator+.
    if (byGLib != byEditor) {
      difference.push_back('[');
      difference += *group;
      difference += "]: GLib reads ";
      difference += describe(byGLib);
      difference += ", the editor ";
      difference += describe(byEditor);
    }
  }
  g_strfreev(groups);
  g_key_file_free(keyFile);
  return difference;
}

}  // namespace keyfile_agreement
