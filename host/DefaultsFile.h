#pragma once
// One defaults domain kept as a group of a GLib key file. Reading never fails: a file that is
// missing, unreadable or corrupt yields an empty key file, and its state says which. Writing
// replaces the file atomically, so a failed write leaves the previous file as it was.
#include <glib.h>

#include <map>
#include <memory>
#include <string>

#include "host/DefaultsValue.h"

namespace host {

struct KeyFileDeleter {
  void operator()(GKeyFile* keyFile) const { g_key_file_free(keyFile); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

enum class DefaultsFileState {
  Missing,     // no file yet: writing creates it
  Loaded,      // read and parsed
  Corrupt,     // read but not a key file: writing replaces it
  Unreadable,  // cannot be read (no permission, a folder, ...): must not be written over
};

struct DefaultsFile {
  DefaultsFileState state = DefaultsFileState::Missing;
  KeyFilePtr keyFile;  // never null; empty unless the state is Loaded
};

DefaultsFile readDefaultsFile(const std::string& path);

// The group's entries: "true"/"false" as booleans, numbers as doubles, the rest as strings.
std::map<std::string, DefaultsValue> readDomain(GKeyFile* keyFile, const std::string& group);

// A key the key file can hold as it is: [A-Za-z0-9._-]+; other keys stay in memory only.
bool isStorableKey(const std::string& key);
// Booleans as true/false, doubles with the shortest text that reads back bit for bit.
void writeValue(GKeyFile* keyFile, const std::string& group, const std::string& key, const DefaultsValue& value);

// Creates the folder when needed and replaces the file atomically (a temporary file in the
// same folder, then a rename). False on failure, with the previous file untouched.
bool writeDefaultsFile(GKeyFile* keyFile, const std::string& path);

}  // namespace host
