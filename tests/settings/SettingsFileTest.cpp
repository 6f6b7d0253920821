// The settings file as a hostile or careless machine leaves it: things that are not regular
// files at its place, files GLib rejects, links, private files, file systems that refuse the
// write, and saves killed half way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "settings/GlyphfallSettings.h"
#include "tests/settings/ConfigHome.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "[org.glyphfall.Glyphfall]";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `kept` appears in `text` in order, line by line, with other lines in between.
bool keepsInOrder(const std::string& text, const std::vector<std::string>& kept) {
  std::size_t next = 0;
  for (const std::string& line : linesOf(text))
    if (next < kept.size() && line == kept[next]) ++next;
  return next == kept.size();
}

std::size_t entriesIn(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// What a load and a save did in a child process, which may hang (then it dies of the alarm),
// switch users or enter a mount namespace without touching the test process.
enum ChildResult : int {
  kLoadedDefaults = 1,
  kOneReadLine = 2,
  kSaveFailed = 4,
  kOneSaveLine = 8,
  kSkipped = 64,
};

int inChild(const std::function<int()>& body, int seconds = 5) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(static_cast<unsigned>(seconds));
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Loads, then saves a changed record; says what happened in ChildResult bits.
int loadAndSave(const std::string& path) {
  LogCapture log;
  int result = 0;
  if (GlyphfallSettings::load() == GlyphfallSettings{}) result |= kLoadedDefaults;
  if (countContaining(log.lines(), "nicht gelesen") == 1 && countContaining(log.lines(), path) == 1)
    result |= kOneReadLine;
  log.clear();
  GlyphfallSettings changed;
  changed.speed = 2.0;
  if (!changed.save()) result |= kSaveFailed;
  const auto lines = log.lines();
  if (lines.size() == 1 && lines[0].find("nicht gespeichert") != std::string::npos &&
      lines[0].find(path) != std::string::npos)
    result |= kOneSaveLine;
  return result;
}

// A private mount namespace (a user namespace first when not root); false where there is none.
bool enterMountNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class SettingsFile : public ConfigHome {
 protected:
  fs::path path() const { return moduleFile("org.glyphfall.Glyphfall"); }
  fs::path folder() const { return path().parent_path(); }
};

}  // namespace

TEST_F(SettingsFile, WhatIsNotARegularFileReadsAsDefaultsWithoutWaitingAndIsNeverWrittenOver) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& root)> make;
    fs::file_type stays;  // what lstat finds at the path afterwards
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& at, const fs::path&) { mkfifo(at.c_str(), 0600); }, fs::file_type::fifo},
      {"link to a FIFO",
       [](const fs::path& at, const fs::path& root) {
         mkfifo((root / "fifo").c_str(), 0600);
         fs::create_symlink(root / "fifo", at);
       },
       fs::file_type::symlink},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, fs::file_type::directory},
      {"link to an endless device", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); },
       fs::file_type::symlink},
      {"file over the size bound",
       [](const fs::path& at, const fs::path&) {
         std::ofstream(at) << kGroup << "\nspeed=3\n" << std::string(1 << 20, '#') << "\n";
       },
       fs::file_type::regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path());
    fs::create_directories(folder());
    c.make(path(), root());
    const auto sizeBefore = fs::is_regular_file(path()) ? fs::file_size(path()) : 0;
    EXPECT_EQ(inChild([&] { return loadAndSave(path().string()); }),
              kLoadedDefaults | kOneReadLine | kSaveFailed | kOneSaveLine);
    EXPECT_EQ(fs::symlink_status(path()).type(), c.stays);
    if (c.stays == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(path()), sizeBefore);
    }
    EXPECT_EQ(entriesIn(folder()), 1u) << "no temporary or backup file";
  }
}

TEST_F(SettingsFile, AFileGLibRejectsIsReadForWhatParsesAndKeepsEveryOtherLineWithOneBackup) {
  struct Case {
    const char* what;
    std::string head;  // before the common tail
    bool rejected;
  };
  const Case cases[] = {
      {"valid", "", false},
      {"stray line in the group", "[org.glyphfall.Glyphfall]\nthis line is stray\n", true},
      {"key line before the first group", "orphan=1\n", true},
      {"byte-order mark", "\xEF\xBB\xBF# first line\n", true},
      {"binary bytes", "\x01\xff\xfe\x80\n", true},
      {"NUL bytes, which GLib takes for a comment", std::string("\0\0\n", 3), false},
      {"broken header of another group", "[broken\nspeed=9\n", true},
  };
  const std::string tail =
      "# the user's note\n[other]\nkeep=me\n\n[org.glyphfall.Glyphfall]\nlegacy = abc\nspeed=3\nglow = 0.25\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    const std::string original = c.head + tail;
    writeFile(path(), original);
    LogCapture log;

    GlyphfallSettings s = GlyphfallSettings::load();
    GlyphfallSettings expected;
    expected.speed = 3.0;
    expected.glow = 0.25;
    EXPECT_EQ(s, expected);

    s.speed = 2.0;
    s.crt = true;
    ASSERT_TRUE(s.save());
    const std::string saved = readFile(path());
    // Every line but the one value that changed, in order; the new values where they read.
    std::vector<std::string> kept = linesOf(original);
    std::erase(kept, "speed=3");
    EXPECT_TRUE(keepsInOrder(saved, kept)) << saved;
    EXPECT_EQ(countContaining(linesOf(saved), "speed="),
              c.what == std::string("broken header of another group") ? 2u : 1u);
    EXPECT_EQ(GlyphfallSettings::load(), s);

    const fs::path backup = path().string() + ".bak";
    EXPECT_EQ(fs::exists(backup), c.rejected);
    if (c.rejected) {
      EXPECT_EQ(readFile(backup), original);
      EXPECT_EQ(countContaining(log.lines(), backup.string()), 1u);
      // The backup keeps the oldest original: a second save neither replaces it nor logs again.
      log.clear();
      s.speed = 1.5;
      ASSERT_TRUE(s.save());
      EXPECT_EQ(readFile(backup), original);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(SettingsFile, SavingKeepsPermissionBitsAndLinksAndRefusesLinksToOthersFiles) {
  const fs::path dotfiles = root() / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(folder());
  struct Case {
    const char* what;
    std::function<void()> make;  // sets up path() and what it points at
    fs::path target;             // the file that holds the settings afterwards
    bool saves;
    fs::perms mode;
  };
  const fs::path target = dotfiles / "glyphfall.conf";
  const auto writeTarget = [&](fs::perms mode) {
    writeFile(target, std::string(kGroup) + "\nspeed=3\n");
    fs::permissions(target, mode);
  };
  using P = fs::perms;
  const Case cases[] = {
      {"private plain file",
       [&] {
         writeFile(path(), std::string(kGroup) + "\nspeed=3\n");
         fs::permissions(path(), P::owner_read | P::owner_write);
       },
       path(), true, P::owner_read | P::owner_write},
      {"group-readable plain file",
       [&] {
         writeFile(path(), std::string(kGroup) + "\nspeed=3\n");
         fs::permissions(path(), P::owner_read | P::owner_write | P::group_read);
       },
       path(), true, P::owner_read | P::owner_write | P::group_read},
      {"link to the user's own file",
       [&] {
         writeTarget(P::owner_read | P::owner_write);
         fs::create_symlink(target, path());
       },
       target, true, P::owner_read | P::owner_write},
      {"relative link through a link",
       [&] {
         writeTarget(P::owner_read | P::owner_write | P::others_read);
         fs::create_symlink("dotfiles/glyphfall.conf", root() / "middle");
         fs::create_symlink("../middle", path());
       },
       target, true, P::owner_read | P::owner_write | P::others_read},
      {"dangling link", [&] { fs::create_symlink(dotfiles / "absent.conf", path()); }, {}, false, P::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path());
    fs::remove(root() / "middle");
    fs::remove(target);
    c.make();
    const bool wasLink = fs::is_symlink(path());
    const fs::path linkText = wasLink ? fs::read_symlink(path()) : fs::path();
    LogCapture log;
    GlyphfallSettings s;
    s.speed = 2.0;
    EXPECT_EQ(s.save(), c.saves);
    EXPECT_EQ(fs::is_symlink(path()), wasLink);
    if (wasLink) {
      EXPECT_EQ(fs::read_symlink(path()), linkText);
    }
    if (c.saves) {
      EXPECT_NE(readFile(c.target).find("speed=2\n"), std::string::npos);
      EXPECT_EQ(fs::status(c.target).permissions(), c.mode);
      EXPECT_EQ(GlyphfallSettings::load(), s);
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find(path().string()), std::string::npos) << log.lines()[0];
    }
    EXPECT_EQ(entriesIn(folder()), 1u) << "no temporary file";
    EXPECT_EQ(entriesIn(dotfiles), fs::exists(target) ? 1u : 0u) << "no temporary file";
  }
}

TEST_F(SettingsFile, ALinkToAnotherUsersFileIsNotFollowedOnSave) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const fs::path target = root() / "theirs.conf";
  writeFile(target, std::string(kGroup) + "\nspeed=3\n");
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  fs::create_directories(folder());
  fs::create_symlink(target, path());
  LogCapture log;
  GlyphfallSettings s;
  s.speed = 2.0;
  EXPECT_FALSE(s.save());
  EXPECT_EQ(readFile(target), std::string(kGroup) + "\nspeed=3\n");
  EXPECT_TRUE(fs::is_symlink(path()));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find(target.string()), std::string::npos) << log.lines()[0];
}

TEST_F(SettingsFile, ASaveThatCannotBeWrittenLeavesTheOldFileAndLogsOneLine) {
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // in the child; false: not possible here
  };
  const std::string old = std::string(kGroup) + "\nspeed=3\n";
  const Case cases[] = {
      {"read-only file system",
       [&] {
         return enterMountNamespace() && mount(folder().c_str(), folder().c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                mount(nullptr, folder().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
       }},
      {"full file system",
       [&] {
         if (!enterMountNamespace() || mount("none", folder().c_str(), "tmpfs", 0, "size=64k") != 0) return false;
         writeFile(path(), old);
         // Fill what is left.
         const int fd = open((folder() / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
         const std::string block(4096, 'x');
         while (write(fd, block.data(), block.size()) > 0) {
         }
         close(fd);
         return true;
       }},
      {"no permission to write the folder",
       [&] {
         fs::permissions(root(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
         fs::permissions(folder(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
         fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         // Root writes anywhere: become nobody, who can read but not write here.
         if (geteuid() == 0) return setgid(65534) == 0 && setuid(65534) == 0;
         fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path(), old);
    const int result = inChild([&] {
      if (!c.prepare()) return static_cast<int>(kSkipped);
      const std::size_t before = entriesIn(folder());
      const int saved = loadAndSave(path().string());
      // The old file is as it was, and nothing new lies beside it.
      const bool intact = readFile(path()) == old && entriesIn(folder()) == before;
      return saved | (intact ? 16 : 0);
    });
    fs::permissions(folder(), fs::perms::owner_all);
    if (result == kSkipped) {
      std::cout << "skipped: " << c.what << ": no mount namespace here\n";
      continue;
    }
    EXPECT_EQ(result, kSaveFailed | kOneSaveLine | 16);
    EXPECT_EQ(readFile(path()), old);
  }
}

TEST_F(SettingsFile, TheNextSaveRemovesWhatAKilledSaveLeftButNotASaveInProgress) {
  writeFile(path(), std::string(kGroup) + "\nspeed=3\n");
  // A save killed half way: the file size limit stops its first write with SIGXFSZ.
  const int killed = inChild([] {
    const rlimit limit{.rlim_cur = 4, .rlim_max = 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    GlyphfallSettings s;
    s.speed = 2.0;
    s.save();
    return 0;
  });
  ASSERT_EQ(killed, -SIGXFSZ);
  ASSERT_EQ(entriesIn(folder()), 2u) << "the killed save left its temporary file";

  // Another process whose save is under way: it holds its temporary file's lock.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const std::string name =
        (folder() / ".org.glyphfall.Glyphfall.conf.save-").string() + std::to_string(getpid()) + "-1";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  GlyphfallSettings s;
  s.speed = 2.5;
  ASSERT_TRUE(s.save());
  EXPECT_EQ(entriesIn(folder()), 2u) << "the killed save's file is gone, the live one stays";
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  s.speed = 0.5;
  ASSERT_TRUE(s.save());
  EXPECT_EQ(entriesIn(folder()), 1u);
  EXPECT_EQ(GlyphfallSettings::load(), s);
  close(ready[0]);
  close(ready[1]);
}

// The temporary file holds the settings before it replaces the file, so it must never show
// others what the file keeps from them, whatever the creation mask. A save killed by the file
// size limit at its first write leaves its temporary file as it was before any byte went in.
TEST_F(SettingsFile, ASavesTemporaryFileHasTheFilesModeBeforeItsFirstByte) {
  using P = fs::perms;
  struct Case {
    P mode;
    mode_t mask;
  };
  const Case cases[] = {
      {P::owner_read | P::owner_write, 0},
      {P::owner_read | P::owner_write | P::group_read, 0},
      {P::owner_read, 0},
      // A mask narrower than the file's bits does not narrow the replacement either.
      {P::owner_read | P::owner_write | P::others_read, 077},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    writeFile(path(), std::string(kGroup) + "\nspeed=3\n");
    fs::permissions(path(), c.mode);
    const int killed = inChild([&] {
      umask(c.mask);
      const rlimit limit{.rlim_cur = 0, .rlim_max = 0};
      setrlimit(RLIMIT_FSIZE, &limit);
      GlyphfallSettings s;
      s.speed = 2.0;
      s.save();
      return 0;
    });
    ASSERT_EQ(killed, -SIGXFSZ);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder()))
      if (entry.path() != path()) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u) << "the killed save left its temporary file";
    EXPECT_EQ(fs::status(left[0]).permissions(), c.mode);
    EXPECT_EQ(fs::file_size(left[0]), 0u);
    fs::remove(left[0]);
  }
}

// The read refuses a file over 1 MiB, so a save never writes one: up to the bound it saves; past
// it, it leaves the file as it was and says why, and the file still reads.
TEST_F(SettingsFile, ASaveNeverWritesAFileTheNextReadRefuses) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    std::size_t size;  // of the file before the save, which holds speed=1
    double speed;
    bool saves;
  };
  const Case cases[] = {
      {"at the bound, the same size", kMiB, 2.0, true},
      {"grows onto the bound", kMiB - 2, 2.5, true},
      {"grows one byte past the bound", kMiB - 1, 2.5, false},
      {"at the bound, grows", kMiB, 2.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path());
    ASSERT_TRUE(GlyphfallSettings{}.save());
    std::string text = readFile(path());
    ASSERT_NE(text.find("\nspeed=1\n"), std::string::npos) << text;
    text += "#" + std::string(c.size - text.size() - 2, 'x') + "\n";
    writeFile(path(), text);
    ASSERT_EQ(fs::file_size(path()), c.size);

    LogCapture log;
    ASSERT_EQ(GlyphfallSettings::load(), GlyphfallSettings{});
    GlyphfallSettings changed;
    changed.speed = c.speed;
    EXPECT_EQ(changed.save(), c.saves);
    EXPECT_LE(fs::file_size(path()), kMiB);
    if (c.saves) {
      EXPECT_TRUE(log.lines().empty());
      EXPECT_EQ(GlyphfallSettings::load(), changed);
    } else {
      EXPECT_TRUE(readFile(path()) == text) << "the file is as it was";
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find("nicht gespeichert in " + path().string()), std::string::npos) << log.lines()[0];
      EXPECT_EQ(GlyphfallSettings::load(), GlyphfallSettings{});
      EXPECT_EQ(log.lines().size(), 1u) << "and the file still reads";
    }
    EXPECT_EQ(entriesIn(folder()), 1u) << "no temporary file";
  }
}
