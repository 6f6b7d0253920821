// Arbitrary bytes as the settings file: load them, save a changed record, and check that
//  - where GLib accepts the file, each of the twelve values is GLib's value of its key under the
//    store's conversions (the default where the key is missing), and the editor reads every
//    group as GLib does, before the save and after it;
//  - the saved values read back as saved, and GLib reads them too where it accepted the file;
//  - every line of the file is kept, except the value lines of the twelve keys, which are
//    replaced in place, and new lines for keys or the group, which are only added;
//  - a file GLib rejects is kept whole in the backup.
// Any difference aborts, which libFuzzer reports with the input.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/DefaultsValue.h"
#include "settings/GlyphfallSettings.h"
#include "settings/KeyFileText.h"
#include "settings/SystemLog.h"
#include "tests/support/KeyFileAgreement.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroup = "org.glyphfall.Glyphfall";
fs::path settingsPath;

void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "settings fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool sameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameRecord(const GlyphfallSettings& a, const GlyphfallSettings& b) {
  for (const SettingKey& row : kSettingKeys) {
    if (const auto* flag = std::get_if<bool GlyphfallSettings::*>(&row.field)) {
      if (a.*(*flag) != b.*(*flag)) return false;
    } else if (!sameValue(a.*std::get<double GlyphfallSettings::*>(row.field),
                          b.*std::get<double GlyphfallSettings::*>(row.field))) {
      return false;
    }
  }
  return true;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The store's reading of a raw value text, as the defaults would hand it over: booleans and
// numbers as such, anything else as GLib's string.
settings::DefaultsValue storeValue(GKeyFile* keyFile, const char* key, const std::string& raw) {
  if (raw == "true" || raw == "false") return raw == "true";
  char* end = nullptr;
  const double number = g_ascii_strtod(raw.c_str(), &end);
  if (end != raw.c_str() && *end == '\0') return number;
  gchar* text = g_key_file_get_string(keyFile, std::string(kGroup).c_str(), key, nullptr);
  std::string result = text != nullptr ? text : raw;
  g_free(text);
  return result;
}

// The twelve values as GLib reads the file; none when GLib rejects it.
std::optional<GlyphfallSettings> readByGLib(const std::string& text) {
  GKeyFile* keyFile = g_key_file_new();
  if (!g_key_file_load_from_data(keyFile, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(keyFile);
    return std::nullopt;
  }
  GlyphfallSettings s;
  for (const SettingKey& row : kSettingKeys) {
    const std::string key(row.key);
    gchar* raw = g_key_file_get_value(keyFile, std::string(kGroup).c_str(), key.c_str(), nullptr);
    if (raw == nullptr) continue;
    const settings::DefaultsValue value = storeValue(keyFile, key.c_str(), raw);
    g_free(raw);
    if (const auto* flag = std::get_if<bool GlyphfallSettings::*>(&row.field))
      s.*(*flag) = settings::boolFromValue(value);
    else
      s.*std::get<double GlyphfallSettings::*>(row.field) = settings::doubleFromValue(value);
  }
  g_key_file_free(keyFile);
  return s;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string numberText(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The value text the save writes for each key.
std::vector<std::pair<std::string, std::string>> writtenValues(const GlyphfallSettings& s) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const SettingKey& row : kSettingKeys) {
    if (const auto* flag = std::get_if<bool GlyphfallSettings::*>(&row.field))
      values.emplace_back(row.key, s.*(*flag) ? "true" : "false");
    else
      values.emplace_back(row.key, numberText(s.*std::get<double GlyphfallSettings::*>(row.field)));
  }
  return values;
}

bool isBlank(char c) { return g_ascii_isspace(c) != 0; }

// `after` is `before` with its value replaced by the one written for its key. The line is
// read as GLib reads it: up to its first NUL byte, and without the '\r' before a line break
// (`terminated`: the line has one after the save).
bool isReplacement(const std::string& before, const std::string& after, bool firstLine, bool terminated,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::size_t start = 0;
  if (firstLine && before.starts_with("\xEF\xBB\xBF")) start = 3;
  std::size_t end = before.size();
  if (terminated && end > start && before[end - 1] == '\r') --end;
  end = std::min(end, before.find('\0', start));
  while (start < end && isBlank(before[start])) ++start;
  const std::size_t equals = before.find('=', start);
  if (equals >= end) return false;
  std::size_t keyEnd = equals;
  while (keyEnd > start && isBlank(before[keyEnd - 1])) --keyEnd;
  const std::string key = before.substr(start, keyEnd - start);
  std::size_t valueBegin = equals + 1;
  while (valueBegin < end && isBlank(before[valueBegin])) ++valueBegin;
  for (const auto& [name, value] : values)
    if (name == key && after == before.substr(0, valueBegin) + value + before.substr(end)) return true;
  return false;
}

bool isAddedLine(const std::string& line, const std::vector<std::pair<std::string, std::string>>& values) {
  if (line.empty() || line == "[" + std::string(kGroup) + "]") return true;
  for (const auto& [name, value] : values)
    if (line == name + "=" + value) return true;
  return false;
}

void checkLinesKept(const std::string& before, const std::string& after, const GlyphfallSettings& saved) {
  const auto values = writtenValues(saved);
  const auto old = linesOf(before);
  const auto now = linesOf(after);
  std::size_t i = 0;
  for (std::size_t j = 0; j < now.size(); ++j) {
    // The text's last line may lack a line break, which the save adds when a line goes after it.
    const bool unterminated = i + 1 == old.size() && !before.ends_with('\n');
    if (i < old.size() && (now[j] == old[i] || isReplacement(old[i], now[j], i == 0, true, values) ||
                           (unterminated && isReplacement(old[i], now[j], i == 0, false, values)))) {
      ++i;
    } else if (!isAddedLine(now[j], values)) {
      fail("a line the save should have kept is changed or lost", "line " + std::to_string(j) + " of\n" + after);
    }
  }
  if (i != old.size()) fail("lines of the file are missing after the save", after);
}

// Values for the save, drawn from the input so that odd ones come up: NaN, infinities, -0.
double drawnValue(const std::uint8_t* data, std::size_t size, std::size_t index) {
  static const double odd[] = {NAN, INFINITY, -INFINITY, -0.0, 5e-324, 1e308, 0.1, 1.0 / 3.0};
  const std::uint8_t byte = size > 0 ? data[(index * 7) % size] : 0;
  return byte < 64 ? odd[byte % 8] : (byte - 128) / 16.0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed where possible: each input is written, saved and read again.
  const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/glyphfall-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
  setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
  fs::create_directories(fs::path(pattern) / "glyphfall");
  settingsPath = fs::path(pattern) / "glyphfall" / (std::string(kGroup) + ".conf");
  setSystemLogCapture([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  fs::remove(settingsPath.string() + ".bak");
  std::ofstream(settingsPath, std::ios::binary | std::ios::trunc) << before;

  const GlyphfallSettings loaded = GlyphfallSettings::load();
  if (const auto byGLib = readByGLib(before); byGLib && !sameRecord(*byGLib, loaded))
    fail("the loaded values differ from GLib's reading of the file", before);
  if (const std::string difference = keyfile_agreement::firstDisagreement(before); !difference.empty())
    fail("the editor reads a group otherwise than GLib", difference);

  GlyphfallSettings changed = loaded;
  std::size_t index = 0;
  for (const SettingKey& row : kSettingKeys) {
    if (const auto* flag = std::get_if<bool GlyphfallSettings::*>(&row.field))
      changed.*(*flag) = size > index && (data[index] & 1) != 0;
    else
      changed.*std::get<double GlyphfallSettings::*>(row.field) = drawnValue(data, size, index);
    ++index;
  }
  if (!changed.save()) fail("a regular file of the user's could not be saved", before);
  const std::string after = readAll(settingsPath);
  if (!sameRecord(GlyphfallSettings::load(), changed)) fail("the saved values do not read back", after);
  if (settings::isStrictKeyFile(before)) {
    const auto byGLib = readByGLib(after);
    if (!byGLib) fail("a save made a file GLib accepted one it rejects", after);
    if (!sameRecord(*byGLib, changed)) fail("GLib does not read the saved values", after);
    if (const std::string difference = keyfile_agreement::firstDisagreement(after); !difference.empty())
      fail("after the save the editor reads a group otherwise than GLib", difference);
  }
  checkLinesKept(before, after, changed);
  const fs::path backup = settingsPath.string() + ".bak";
  if (!settings::isStrictKeyFile(before) && after != before && readAll(backup) != before)
    fail("a file GLib rejects was saved over without its backup", before);
  return 0;
}
