/*
 * Keeps settings in three maps: the domain as last read with later writes on top, the writes not
 * yet saved, and the registered fallbacks. Reads go through find() and stay in memory. Setters
 * change memory only, so a caller must run synchronize() to persist them. Two factories pick the
 * group and path for a new, independent store.
 */
#include "host/UserDefaults.h"

#include "host/DefaultsFile.h"
#include "host/DefaultsLocation.h"

namespace host {

namespace {
const char* const kStandardDomain = "glyphfall";
}

UserDefaults::UserDefaults(std::string group, std::optional<std::string> path)
    : group_(std::move(group)), path_(std::move(path)) {
  if (!path_) return;
  const DefaultsFile file = readDefaultsFile(*path_);
  domain_ = readDomain(file.keyFile.get(), group_);
}

void UserDefaults::registerDefaults(const std::map<std::string, DefaultsValue>& defaults) {
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

const DefaultsValue* UserDefaults::find(const std::string& key) const {
  // The domain wins even when it holds false or 0: a stored 0 hides a registered 0.5.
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
  // Recorded twice: domain_ answers reads at once, unsaved_ tells synchronize() which keys to
  // write.
  unsaved_.insert_or_assign(key, value);
}

void UserDefaults::setDouble(double value, const std::string& key) {
  domain_.insert_or_assign(key, value);
  unsaved_.insert_or_assign(key, value);
}

bool UserDefaults::synchronize() {
  if (!path_) return false;
  // Read afresh, so that only the unsaved keys replace what other writers stored since the last
  // read.
  DefaultsFile file = readDefaultsFile(*path_);
  // Writing over a file we cannot read would lose whatever it holds.
  if (file.state == DefaultsFileState::Unreadable) return false;
  if (!unsaved_.empty()) {
    for (const auto& [key, value] : unsaved_) writeValue(file.keyFile.get(), group_, key, value);
    // Returning before unsaved_ is cleared lets a later call retry the same writes.
    if (!writeDefaultsFile(file.keyFile.get(), *path_)) return false;
  }
  domain_ = readDomain(file.keyFile.get(), group_);
  // Keys the file cannot hold stay readable in this object.
  for (const auto& [key, value] : unsaved_) {
    if (!isStorableKey(key)) domain_.insert_or_assign(key, value);
  }
  unsaved_.clear();
  return true;
}

std::unique_ptr<UserDefaults> defaultsForModuleWithName(std::string_view moduleName) {
  if (moduleName.empty()) return nullptr;
  // Tested before the move below, so a store made here has a path.
  auto path = moduleDefaultsPath(moduleName);
  if (!path) return nullptr;
  return std::make_unique<UserDefaults>(safeFileStem(moduleName), std::move(path));
}

std::unique_ptr<UserDefaults> standardUserDefaults() {
  return std::make_unique<UserDefaults>(kStandardDomain, standardDefaultsPath());
}

}  // namespace host
