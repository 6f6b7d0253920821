/*
 * Keeps one group of a key file as three maps in memory: the domain read at construction, the
 * writes still owed to the file, and the registered fallbacks. Reads go through find(). Setters
 * put a value into the domain, where it is readable at once, and into the unsaved map, which
 * synchronize() replays onto freshly read text. A successful call then rebuilds the domain from
 * that text and empties the unsaved map.
 */
#include "settings/UserDefaults.h"

#include "settings/DefaultsFile.h"
#include "settings/DefaultsLocation.h"
#include "settings/KeyFileText.h"

namespace settings {

namespace {
const char* const kStandardDomain = "glyphfall";
}

UserDefaults::UserDefaults(std::string group, std::optional<std::string> path)
    : group_(std::move(group)), path_(std::move(path)) {
  if (!path_) return;
  const DefaultsFile file = readDefaultsFile(*path_);
  readFailure_ = file.reason;
  domain_ = readDomain(file.text, group_);
}

void UserDefaults::registerDefaults(const std::map<std::string, DefaultsValue>& defaults) {
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

const DefaultsValue* UserDefaults::find(const std::string& key) const {
  // The domain is asked first, so a stored false or 0 still wins over a registered default.
  if (auto it = domain_.find(key); it != domain_.end()) return &it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return &it->second;
  return nullptr;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  const DefaultsValue* value = find(key);
  return value != nullptr && boolFromValue(*value);
}

double UserDefaults::doubleForKey(const std::string& key) const {
  const DefaultsValue* value = find(key);
  return value != nullptr ? doubleFromValue(*value) : 0.0;
}

void UserDefaults::setBool(bool value, const std::string& key) {
  domain_.insert_or_assign(key, value);
  unsaved_.insert_or_assign(key, value);
}

void UserDefaults::setDouble(double value, const std::string& key) {
  domain_.insert_or_assign(key, value);
  unsaved_.insert_or_assign(key, value);
}

bool UserDefaults::synchronize() {
  backup_.clear();
  writeFailure_.clear();
  if (!path_) {
    writeFailure_ = "kein Konfigurationsordner";
    return false;
  }
  // Read again instead of relying on what the constructor saw, so that lines changed by others
  // since then are the ones edited and kept.
  const DefaultsFile file = readDefaultsFile(*path_);
  // Writing over a file we cannot read would lose whatever it holds.
  if (file.state == DefaultsFileState::Unreadable) {
    writeFailure_ = file.reason;
    return false;
  }
  std::string text = file.text;
  for (const auto& [key, value] : unsaved_) {
    if (isStorableKey(key)) text = withValue(text, group_, key, valueText(value));
  }
  // When each value already stands in the file as it would be written, nothing is written and
  // backup_ stays empty.
  if (text != file.text) {
    const DefaultsWrite written = writeDefaultsFile(*path_, text, file);
    backup_ = written.backup;
    if (!written.written) {
      writeFailure_ = written.reason;
      // Leaves before unsaved_ is cleared, so a later call tries the same values again.
      return false;
    }
  }
  domain_ = readDomain(text, group_);
  // Keys the file cannot hold stay readable in this object.
  for (const auto& [key, value] : unsaved_) {
    if (!isStorableKey(key)) domain_.insert_or_assign(key, value);
  }
  unsaved_.clear();
  return true;
}

std::unique_ptr<UserDefaults> defaultsForModuleWithName(std::string_view moduleName) {
  if (moduleName.empty()) return nullptr;
  auto path = moduleDefaultsPath(moduleName);
  if (!path) return nullptr;
  return std::make_unique<UserDefaults>(safeFileStem(moduleName), std::move(path));
}

std::unique_ptr<UserDefaults> standardUserDefaults() {
  return std::make_unique<UserDefaults>(kStandardDomain, standardDefaultsPath());
}

}  // namespace settings
