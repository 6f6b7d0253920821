// Implements: the line grammar of GLib's key files (comments, group headers, key=value pairs,
// a '\r' before the line break, NUL bytes as GLib reads them), leniently: a line that does not
// parse is kept and skipped rather than failing the file, and a byte-order mark before the first
// line is skipped.
// Not here: value escapes and conversions, which the store applies to what is read.
#include "settings/KeyFileText.h"

#include <glib.h>

#include <optional>

namespace settings {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return g_ascii_isspace(c) != 0; }

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

// A line as GLib's parser reads most of it: up to its first NUL byte.
std::string_view upToNul(std::string_view line) { return line.substr(0, line.find('\0')); }

// The name of a header line "[name]" (blanks and tabs may follow), none for anything else.
// This is GLib's reading, NUL bytes included: whether the line is a header is decided up to its
// first NUL, and the name then runs to the line's last ']', wherever that is.
std::optional<std::string_view> groupName(std::string_view line) {
  const std::string_view head = upToNul(line);
  const std::size_t close = head.find(']');
  if (head.empty() || head[0] != '[' || close == std::string_view::npos) return std::nullopt;
  // Blanks and tabs may follow. GLib walks that rest by UTF-8 characters, so it steps over
  // stray continuation bytes there too; the group is the same for both readers.
  for (char c : head.substr(close + 1))
    if (c != ' ' && c != '\t' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) return std::nullopt;
  // A ']' after the NUL would end the name there: one that holds the first ']', which no
  // group name may.
  if (line.rfind(']') != close) return std::nullopt;
  const std::string_view name = head.substr(1, close - 1);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (c == '[' || g_ascii_iscntrl(c)) return std::nullopt;
  return name;
}

struct GroupScan {
  std::vector<KeyFileEntry> entries;
  // The end of the line after which a new key of the group goes (its '\n' or the text's end).
  std::optional<std::size_t> insertAfter;
};

GroupScan scanGroup(std::string_view text, std::string_view group) {
  GroupScan scan;
  bool inGroup = false;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(begin, end - begin);
    // As GLib: only a '\r' before a line break goes; one that ends the text is part of the line.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (begin == 0 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    const std::string_view body = skipBlanks(line);

    if (body.empty() || body[0] == '#') {
      // Blank line or comment.
    } else if (body[0] == '[') {
      // A header that does not parse still ends the section before it: what follows was
      // meant for another group.
      const auto name = groupName(body);
      inGroup = name && *name == group;
      if (inGroup) scan.insertAfter = end;
    } else if (inGroup) {
      // A new key goes after whatever the group holds, parsed or not.
      scan.insertAfter = end;
      // GLib reads a key line up to its first NUL byte: the '=' must come before it, and the
      // value ends there. (A line that starts with NUL is a comment to GLib; it holds no key
      // here either, but a new key still goes after it, with the rest of the group's bytes.)
      const std::string_view head = upToNul(body);
      const std::size_t equals = head.find('=');
      std::string_view key = head.substr(0, equals == std::string_view::npos ? 0 : equals);
      while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
      if (!key.empty() && key.find_first_of("[]") == std::string_view::npos) {
        const std::string_view value = skipBlanks(head.substr(equals + 1));
        const auto offset = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - text.data()); };
        scan.entries.push_back({.key = std::string(key),
                                .value = std::string(value),
                                .valueBegin = offset(value),
                                .valueEnd = offset(value) + value.size()});
      }
    }
    begin = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  return scan;
}

}  // namespace

std::vector<KeyFileEntry> groupEntries(std::string_view text, std::string_view group) {
  return scanGroup(text, group).entries;
}

std::string withValue(std::string_view text, std::string_view group, std::string_view key, std::string_view value) {
  const GroupScan scan = scanGroup(text, group);
  std::string result(text);
  for (auto entry = scan.entries.rbegin(); entry != scan.entries.rend(); ++entry) {
    if (entry->key == key) {
      result.replace(entry->valueBegin, entry->valueEnd - entry->valueBegin, value);
      return result;
    }
  }
  std::string line(key);
  line += '=';
  line += value;
  line += '\n';
  if (scan.insertAfter) {
    if (*scan.insertAfter == result.size()) {
      result += '\n';
      result += line;
    } else {
      result.insert(*scan.insertAfter + 1, line);
    }
    return result;
  }
  if (!result.empty()) {
    if (result.back() != '\n') result += '\n';
    result += '\n';
  }
  result += '[';
  result += group;
  result += "]\n";
  result += line;
  return result;
}

bool isStrictKeyFile(std::string_view text) {
  GKeyFile* keyFile = g_key_file_new();
  const bool loaded = g_key_file_load_from_data(keyFile, text.data(), text.size(), G_KEY_FILE_NONE, nullptr) != FALSE;
  g_key_file_free(keyFile);
  return loaded;
}

}  // namespace settings
