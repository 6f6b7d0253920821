#pragma once
// The file behind a defaults domain: read without blocking and within a size bound, written
// back atomically with its other lines, its permission bits and a link at its place kept.
// Nothing here logs; callers say what failed, with the reasons given here.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

#include "settings/DefaultsValue.h"

namespace settings {

// Larger settings files are not read (and so never written over).
inline constexpr std::size_t kMaxDefaultsFileSize = 1 << 20;

enum class DefaultsFileState {
  Missing,     // no file yet: writing creates it
  Loaded,      // read, and a key file GLib accepts
  Rejected,    // read, but GLib would reject it: read leniently, backed up before the first write
  Unreadable,  // not read (not a regular file, too large, no permission): never written over
};

struct DefaultsFile {
  DefaultsFileState state = DefaultsFileState::Missing;
  std::string text = {};    // the file's bytes; empty unless Loaded or Rejected
  mode_t mode = 0;          // permission bits of the file read; 0 unless Loaded or Rejected
  std::string reason = {};  // why it is Unreadable
};

// Follows a link at `path`, but opens nothing that is not a regular file, and never waits for
// a writer (a FIFO) or a device.
DefaultsFile readDefaultsFile(const std::string& path);

// The group's entries: "true"/"false" as booleans, numbers as doubles, the rest as strings
// (with the key file's escapes undone where they are valid).
std::map<std::string, DefaultsValue> readDomain(const std::string& text, const std::string& group);

// A key the key file can hold as it is: [A-Za-z0-9._-]+; other keys stay in memory only.
bool isStorableKey(const std::string& key);
// Booleans as true/false, doubles with the shortest text that reads back bit for bit.
std::string valueText(const DefaultsValue& value);

struct DefaultsWrite {
  bool written = false;
  std::string reason = {};  // why not, when not written
  std::string backup = {};  // the backup made of a rejected file, if one was made now
};

// Replaces the file at `path` with `text`: a temporary file in the same folder, made with the
// old file's permission bits, written, flushed and renamed over it, so a failure at any point
// leaves the old file as it was. A `text` larger than kMaxDefaultsFileSize is not written, since
// the next read would refuse it; the old file then stays as it was too. A link at `path` stays:
// its target is replaced, provided it is a regular file of the running user. `previous` is the
// file as read before the change; when it was Rejected, its bytes are first kept in
// "<file>.bak" (unless a backup exists already). Temporary files left by a save that was killed
// are removed first.
DefaultsWrite writeDefaultsFile(const std::string& path, const std::string& text, const DefaultsFile& previous);

}  // namespace settings
