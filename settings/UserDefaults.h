#pragma once
// A defaults store: one domain of settings, persisted as one group of a key file, plus the
// registered defaults, which live in memory only and answer reads of keys the domain lacks.
// A store object is made on demand for each use; writes reach the file at synchronize(), which
// keeps every other line of the file as it was. The store logs nothing: it says what went wrong.
// Main thread only, like everything the host calls.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/DefaultsValue.h"

namespace settings {

class UserDefaults {
 public:
  // The domain `group` of the key file at `path`; no path keeps the domain in memory only.
  // Reads the file now; a missing or unreadable file reads as an empty domain, one that GLib
  // rejects as what of the group parses.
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
  // line it holds, and takes in what others wrote meanwhile. False when the file cannot be read
  // or written, or the store has no file; the set values then stay in this object and the file
  // is as it was.
  bool synchronize();

  // Why the file was not read when the store was made; empty when it was (or did not exist).
  const std::string& readFailure() const { return readFailure_; }
  // Why the last synchronize() failed; empty after a success.
  const std::string& writeFailure() const { return writeFailure_; }
  // The backup the last synchronize() made of a file GLib rejects; empty when it made none.
  const std::string& backup() const { return backup_; }

  const std::string& group() const { return group_; }
  const std::optional<std::string>& path() const { return path_; }

 private:
  const DefaultsValue* find(const std::string& key) const;

  std::string group_;
  std::optional<std::string> path_;
  std::map<std::string, DefaultsValue> domain_;      // what the file held, with the writes on top
  std::map<std::string, DefaultsValue> unsaved_;     // writes since the last synchronize
  std::map<std::string, DefaultsValue> registered_;  // never persisted
  std::string readFailure_;
  std::string writeFailure_;
  std::string backup_;
};

// The store of the named module's domain; none for an empty name or when the user has no
// configuration folder.
std::unique_ptr<UserDefaults> defaultsForModuleWithName(std::string_view moduleName);

// The process's own store, the fallback when a module has none. In memory only when the user
// has no configuration folder.
std::unique_ptr<UserDefaults> standardUserDefaults();

}  // namespace settings
