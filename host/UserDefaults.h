#pragma once
// A defaults store: one domain of settings, persisted as one group of a key file, plus the
// registered defaults, which live in memory only and answer reads of keys the domain lacks.
// A store object is made on demand for each use; writes reach the file at synchronize().
// Main thread only, like everything the host calls.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/DefaultsValue.h"

namespace host {

class UserDefaults {
 public:
  // The domain `group` of the key file at `path`; no path keeps the domain in memory only.
  // Reads the file now; a missing, unreadable or corrupt file reads as an empty domain.
  UserDefaults(std::string group, std::optional<std::string> path);

  // Adds to (and overrides within) the registered defaults.
  void registerDefaults(const std::map<std::string, DefaultsValue>& defaults);

  // The domain's value, else the registered default, converted (see DefaultsValue.h);
  // false or 0 when neither exists.
  bool boolForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;

  void setBool(bool value, const std::string& key);
  void setDouble(double value, const std::string& key);

  // Writes the values set since the last successful call into the file, keeping every other
  // key and group it holds, and takes in what others wrote meanwhile. False when the file
  // cannot be read or written; the set values then stay in this object and the file is as it was.
  bool synchronize();

  const std::string& group() const { return group_; }
  const std::optional<std::string>& path() const { return path_; }

 private:
  const DefaultsValue* find(const std::string& key) const;

  std::string group_;
  std::optional<std::string> path_;
  std::map<std::string, DefaultsValue> domain_;      // what the file held, with the writes on top
  std::map<std::string, DefaultsValue> unsaved_;     // writes since the last synchronize
  std::map<std::string, DefaultsValue> registered_;  // never persisted
};

// The store of the named module's domain; none for an empty name or when the user has no
// configuration folder.
std::unique_ptr<UserDefaults> defaultsForModuleWithName(std::string_view moduleName);

// The process's own store, the fallback when a module has none. In memory only when the user
// has no configuration folder.
std::unique_ptr<UserDefaults> standardUserDefaults();

}  // namespace host
