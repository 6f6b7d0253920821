// Implements: bounded, non-blocking reads of a settings file; atomic replacement through a
// temporary file, for a plain file or the target of a link; backups of files GLib rejects;
// removal of temporary files that a killed save left.
// Not here: what the lines mean, which KeyFileText.h reads and edits.
#include "settings/DefaultsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "settings/KeyFileText.h"

namespace settings {

namespace {

// Closes the descriptor it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errorText(int error) { return std::strerror(error); }

std::string folderOf(const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  std::string result(folder);
  g_free(folder);
  return result;
}

std::string baseNameOf(const std::string& path) {
  gchar* name = g_path_get_basename(path.c_str());
  std::string result(name);
  g_free(name);
  return result;
}

std::optional<double> parseNumber(const std::string& text) {
  char* end = nullptr;
  const double number = g_ascii_strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return number;
}

// GLib's reading of a string value: escapes such as \s and \n undone; none when it has an
// invalid escape or is not UTF-8.
std::optional<std::string> unescaped(const std::string& value) {
  GKeyFile* keyFile = g_key_file_new();
  g_key_file_set_value(keyFile, "g", "k", value.c_str());
  gchar* text = g_key_file_get_string(keyFile, "g", "k", nullptr);
  g_key_file_free(keyFile);
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  g_free(text);
  return result;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "<folder>/.<name>.save-<pid>-<random>": the pid tells a later save whose file it was.
constexpr std::string_view kTempMarker = ".save-";

std::string tempPrefix(const std::string& name) { return "." + name + std::string(kTempMarker); }

// A temporary file of an earlier save whose process is gone: nobody holds its lock, and the
// pid in its name runs no more. Anything else might be a save in progress elsewhere.
bool isAbandoned(int folderFd, const char* entry, std::string_view pidText) {
  int pid = 0;
  const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (error != std::errc() || end == pidText.data() || *end != '-' || pid <= 0) return false;
  if (pid != getpid() && !(kill(pid, 0) != 0 && errno == ESRCH)) return false;
  Descriptor fd(openat(folderFd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return false;
  return flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

void removeAbandonedTemporaries(const std::string& folder, const std::string& name) {
  Descriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) return;
  DIR* dir = fdopendir(dup(folderFd.get()));
  if (dir == nullptr) return;
  const std::string prefix = tempPrefix(name);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (!entryName.starts_with(prefix)) continue;
    if (isAbandoned(folderFd.get(), entry->d_name, entryName.substr(prefix.size())))
      unlinkat(folderFd.get(), entry->d_name, 0);
  }
  closedir(dir);
}

// Creates a fresh temporary file beside `target` with the permission bits the file will have
// (`mode`, none for a new file: the creation mask's), and locks it, so that no other save takes
// it for abandoned while it is written. A private file's bytes are never readable by others:
// the file is created no wider than `mode`, and the mask is undone before the first write.
Descriptor createTemporary(const std::string& folder, const std::string& name, std::optional<mode_t> mode,
                           std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = folder + "/" + tempPrefix(name) + std::to_string(getpid()) + "-" + std::to_string(g_random_int());
    Descriptor fd(
        open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? (*mode & 0777) : 0644));
    if (fd) {
      if (mode && fchmod(fd.get(), *mode) != 0) {
        const int error = errno;
        unlink(tempPath.c_str());
        errno = error;
        return Descriptor();
      }
      flock(fd.get(), LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return Descriptor();
  }
  return Descriptor();
}

struct Target {
  std::string path = {};                      // the file to replace: `path` itself, or the link's target
  std::optional<mode_t> mode = std::nullopt;  // its permission bits, none for a new file
  std::string reason = {};                    // why there is nothing to replace, when path is empty
};

Target resolveTarget(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) return {.reason = errorText(errno)};
    return {.path = path};
  }
  if (S_ISREG(link.st_mode)) return {.path = path, .mode = link.st_mode & 07777};
  if (!S_ISLNK(link.st_mode)) return {.reason = S_ISDIR(link.st_mode) ? errorText(EISDIR) : "keine reguläre Datei"};
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {.reason = "Link ohne Ziel (" + errorText(errno) + ")"};
  const std::string real(resolved);
  std::free(resolved);
  struct stat target {};
  if (lstat(real.c_str(), &target) != 0) return {.reason = "Link auf " + real + ": " + errorText(errno)};
  if (!S_ISREG(target.st_mode)) return {.reason = "Link auf " + real + ", keine reguläre Datei"};
  if (target.st_uid != geteuid()) return {.reason = "Link auf " + real + ", das einem anderen Benutzer gehört"};
  return {.path = real, .mode = target.st_mode & 07777};
}

// "<file>.bak", created only when there is none, so that it keeps the oldest original.
// Empty `made` when one existed already.
bool backUp(const std::string& target, const DefaultsFile& previous, std::string& made, std::string& reason) {
  const std::string backup = target + ".bak";
  Descriptor fd(open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, previous.mode & 0666));
  if (!fd) {
    if (errno == EEXIST) return true;
    reason = "Sicherung " + backup + ": " + errorText(errno);
    return false;
  }
  if (!writeAll(fd.get(), previous.text) || fsync(fd.get()) != 0) {
    reason = "Sicherung " + backup + ": " + errorText(errno);
    unlink(backup.c_str());
    return false;
  }
  made = backup;
  return true;
}

}  // namespace

DefaultsFile readDefaultsFile(const std::string& path) {
  const auto unreadable = [](std::string reason) {
    return DefaultsFile{.state = DefaultsFileState::Unreadable, .reason = std::move(reason)};
  };
  // stat first, so a FIFO or a device is never even opened; the open below then checks again
  // what it got, in case the file was swapped meanwhile.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return DefaultsFile{};
    return unreadable(errorText(errno));
  }
  if (S_ISDIR(info.st_mode)) return unreadable(errorText(EISDIR));
  if (!S_ISREG(info.st_mode)) return unreadable("keine reguläre Datei");
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return unreadable(errorText(errno));
  if (fstat(fd.get(), &info) != 0) return unreadable(errorText(errno));
  if (!S_ISREG(info.st_mode)) return unreadable("keine reguläre Datei");
  if (static_cast<std::size_t>(info.st_size) > kMaxDefaultsFileSize) return unreadable("größer als 1 MiB");

  DefaultsFile file{.state = DefaultsFileState::Loaded, .mode = info.st_mode & 07777};
  // Bounded even when the file grows while it is read.
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errorText(errno));
    if (n == 0) break;
    file.text.append(buffer, static_cast<std::size_t>(n));
    if (file.text.size() > kMaxDefaultsFileSize) return unreadable("größer als 1 MiB");
  }
  if (!isStrictKeyFile(file.text)) file.state = DefaultsFileState::Rejected;
  return file;
}

std::map<std::string, DefaultsValue> readDomain(const std::string& text, const std::string& group) {
  std::map<std::string, DefaultsValue> values;
  // In file order, so a key set twice keeps its last value.
  for (const KeyFileEntry& entry : groupEntries(text, group)) {
    if (entry.value == "true" || entry.value == "false") {
      values[entry.key] = entry.value == "true";
    } else if (auto number = parseNumber(entry.value)) {
      values[entry.key] = *number;
    } else {
      values[entry.key] = unescaped(entry.value).value_or(entry.value);
    }
  }
  return values;
}

bool isStorableKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::string valueText(const DefaultsValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const double* d = std::get_if<double>(&value)) {
    // The shortest text that reads back to the same double, in any locale ("nan", "inf" included).
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, *d).ptr;
    return std::string(text, end);
  }
  // Strings are only ever read, never set; escape them as GLib would all the same.
  GKeyFile* keyFile = g_key_file_new();
  g_key_file_set_string(keyFile, "g", "k", std::get<std::string>(value).c_str());
  gchar* raw = g_key_file_get_value(keyFile, "g", "k", nullptr);
  std::string result(raw != nullptr ? raw : "");
  g_free(raw);
  g_key_file_free(keyFile);
  return result;
}

DefaultsWrite writeDefaultsFile(const std::string& path, const std::string& text, const DefaultsFile& previous) {
  DefaultsWrite outcome;
  // A file the next read refuses would hide every setting and block every later save; the
  // old one, within the bound, still holds the user's other lines.
  if (text.size() > kMaxDefaultsFileSize) {
    outcome.reason = "die Datei würde größer als 1 MiB";
    return outcome;
  }
  const Target target = resolveTarget(path);
  if (target.path.empty()) {
    outcome.reason = target.reason;
    return outcome;
  }
  const std::string folder = folderOf(target.path);
  const std::string name = baseNameOf(target.path);
  if (!target.mode && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    outcome.reason = errorText(errno);
    return outcome;
  }
  removeAbandonedTemporaries(folder, name);
  if (previous.state == DefaultsFileState::Rejected && target.mode &&
      !backUp(target.path, previous, outcome.backup, outcome.reason))
    return outcome;

  std::string tempPath;
  Descriptor fd = createTemporary(folder, name, target.mode, tempPath);
  if (!fd) {
    outcome.reason = errorText(errno);
    return outcome;
  }
  const bool ok =
      writeAll(fd.get(), text) && fsync(fd.get()) == 0 && rename(tempPath.c_str(), target.path.c_str()) == 0;
  if (!ok) {
    outcome.reason = errorText(errno);
    unlink(tempPath.c_str());
    return outcome;
  }
  // The rename itself reaches the disk with the folder.
  if (Descriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFd) fsync(folderFd.get());
  outcome.written = true;
  return outcome;
}

}  // namespace settings
