#pragma once
// A key file kept as the text it is. Reading picks the entries of one group out of whatever
// lines surround them; setting a value rewrites the value of that one line (or adds a line),
// so every other byte of the file stays as it was: comments, other groups, unknown keys, and
// lines a strict key-file parser would reject.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// One `key=value` line of the group, as the file spells it.
struct KeyFileEntry {
  std::string key;             // trailing blanks removed
  std::string value;           // leading blanks removed, the rest raw (escapes not undone)
  std::size_t valueBegin = 0;  // where the value lies in the text
  std::size_t valueEnd = 0;
};

// The entries of `group` in file order, from every section of that name. A key set twice
// appears twice; the last one counts. Headers and keys are found where GLib finds them, NUL
// bytes included: a line counts up to its first NUL, which also ends a value. Lines that do
// not parse (no '=' before a NUL, a key with a locale suffix) are left out, and a broken group
// header ends the section before it.
std::vector<KeyFileEntry> groupEntries(std::string_view text, std::string_view group);

// `text` with `key` of `group` set to `value`: the value of the key's last entry is replaced in
// place; a key the group lacks goes on a new line after the group's last line that is neither blank
// nor a comment (or after its header);
// a group the file lacks is added at the end. `value` must hold no line break.
std::string withValue(std::string_view text, std::string_view group, std::string_view key, std::string_view value);

// Whether GLib's key-file parser accepts the text as it is.
bool isStrictKeyFile(std::string_view text);

}  // namespace settings
