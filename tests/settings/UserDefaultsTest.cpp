/*
 * Exercises the settings store through real files: each test writes values, calls synchronize(),
 * then checks the file text or reads back through another store object. Until synchronize()
 * succeeds, a written value shows only in the object that took it. Reads prefer a written or
 * stored value, then a registered default, then false or 0.0. Several tests fork, either to prove
 * that values cross processes or to confine a lowered privilege or limit to a child, which reports
 * through its exit status. The last tests cover how module names and environment variables become
 * paths.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "settings/DefaultsLocation.h"
#include "settings/UserDefaults.h"
#include "tests/settings/ConfigHome.h"

namespace {

// Adds nothing to ConfigHome; the derived name is what groups these tests as their own suite.
class UserDefaultsTest : public ConfigHome {};

// Compares doubles by representation, because == calls -0.0 and 0.0 equal and would miss a lost
// sign. The memcpy reads the bytes without breaking the aliasing rules.
std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// "v0", "v1", ... Appended rather than written as "v" + std::to_string(i): GCC 12 at -O3 reports
// a false -Wrestrict for that operator+ (a literal plus a temporary string).
std::string indexedKey(std::size_t i) {
  std::string key = "v";
  key += std::to_string(i);
  return key;
}

}  // namespace

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerOnlyMissingKeysAndAreNotPersisted) {
  auto store = settings::defaultsForModuleWithName("org.example.m");
  ASSERT_TRUE(store);
  store->registerDefaults({{"flag", true}, {"amount", 0.5}, {"kept", 2.0}});
  // "kept" has both a registered 2.0 and a written 7.0, so reading 7.0 shows that the written
  // value wins whichever default is present.
  store->setDouble(7.0, "kept");
  EXPECT_TRUE(store->boolForKey("flag"));
  EXPECT_EQ(store->doubleForKey("amount"), 0.5);
  EXPECT_EQ(store->doubleForKey("kept"), 7.0);
  EXPECT_FALSE(store->boolForKey("absent"));
  EXPECT_EQ(store->doubleForKey("absent"), 0.0);
  // A later registration overrides an earlier one.
  store->registerDefaults({{"amount", 0.75}});
  EXPECT_EQ(store->doubleForKey("amount"), 0.75);
  ASSERT_TRUE(store->synchronize());

  // The file must hold the written key alone. If registered defaults leaked into it, a later
  // change of a default would be hidden by the stale stored copy.
  const std::string text = readFile(moduleFile("org.example.m"));
  EXPECT_NE(text.find("kept=7"), std::string::npos) << text;
  EXPECT_EQ(text.find("flag"), std::string::npos) << text;
  EXPECT_EQ(text.find("amount"), std::string::npos) << text;
}

TEST_F(UserDefaultsTest, ValuesReadBackBitForBitInAnotherStoreObject) {
  // Values that suffer most in a text round trip: 0.1 and 1/3 need up to 17 significant digits,
  // -0.0 needs its sign, and the rest sit at or near the ends of the range, down to the smallest
  // subnormal and out to both infinities.
  const double values[] = {0.1,
                           1.0 / 3.0,
                           -0.0,
                           1e300,
                           -2.5e-308,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  {
    auto writer = settings::defaultsForModuleWithName("org.example.m");
    for (std::size_t i = 0; i < std::size(values); ++i) writer->setDouble(values[i], indexedKey(i));
    // NaN is kept out of the bitwise list and checked with isnan, since its text form need not
    // carry the sign or payload bits.
    writer->setDouble(std::numeric_limits<double>::quiet_NaN(), "nan");
    writer->setBool(true, "yes");
    writer->setBool(false, "no");
    ASSERT_TRUE(writer->synchronize());
  }
  auto reader = settings::defaultsForModuleWithName("org.example.m");
  // With a default of true for "no", reading false proves that the stored false was found. Without
  // it, a missing key would also read as false and the check would pass for nothing.
  reader->registerDefaults({{"no", true}});
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(bitsOf(reader->doubleForKey(indexedKey(i))), bitsOf(values[i])) << values[i];
  }
  EXPECT_TRUE(std::isnan(reader->doubleForKey("nan")));
  EXPECT_TRUE(reader->boolForKey("yes"));
  EXPECT_FALSE(reader->boolForKey("no"));

  const std::string text = readFile(moduleFile("org.example.m"));
  EXPECT_NE(text.find("[org.example.m]"), std::string::npos) << text;
  EXPECT_NE(text.find("yes=true"), std::string::npos) << text;
  EXPECT_NE(text.find("no=false"), std::string::npos) << text;
}

TEST_F(UserDefaultsTest, ValuesPersistAcrossProcesses) {
  const pid_t writer = fork();
  ASSERT_NE(writer, -1);
  if (writer == 0) {
    auto store = settings::defaultsForModuleWithName("org.example.m");
    store->setDouble(0.3, "density");
    store->setBool(true, "crt");
    // _exit ends the child at once, without running destructors or exit handlers, so it never goes
    // on into the test cleanup that belongs to the parent. The status carries the result of
    // synchronize().
    _exit(store->synchronize() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto store = settings::defaultsForModuleWithName("org.example.m");
  EXPECT_EQ(store->doubleForKey("density"), 0.3);
  EXPECT_TRUE(store->boolForKey("crt"));
}

TEST_F(UserDefaultsTest, ReadsValuesOfTheWrongKindWithTheStoreConversions) {
  // Each key holds text of a kind other than the one asked for. As a flag, 0.5 is true because it
  // is nonzero, not cut to 0; as a number, true is 1.0, leading spaces before 42 are skipped, and
  // "fast" and "1;2;3" give 0.0 rather than a partial 1.
  writeFile(moduleFile("org.example.m"),
            "[org.example.m]\n"
            "numberAsFlag=0.5\nzeroAsFlag=0\nwordAsFlag=YES\notherWordAsFlag=no\n"
            "flagAsNumber=true\ntextAsNumber=fast\nnumericText=  42\nlist=1;2;3\n");
  auto store = settings::defaultsForModuleWithName("org.example.m");
  EXPECT_TRUE(store->boolForKey("numberAsFlag"));
  EXPECT_FALSE(store->boolForKey("zeroAsFlag"));
  EXPECT_TRUE(store->boolForKey("wordAsFlag"));
  EXPECT_FALSE(store->boolForKey("otherWordAsFlag"));
  EXPECT_EQ(store->doubleForKey("flagAsNumber"), 1.0);
  EXPECT_EQ(store->doubleForKey("textAsNumber"), 0.0);
  EXPECT_EQ(store->doubleForKey("numericText"), 42.0);
  EXPECT_EQ(store->doubleForKey("list"), 0.0);
}

TEST_F(UserDefaultsTest, WritingKeepsOtherKeysGroupsAndCommentsAndSeesOthersWrites) {
  writeFile(moduleFile("org.example.m"),
            "# hand-written note\n"
            "[other]\nkeep=me\n\n"
            "[org.example.m]\nforeign=1.5\nspeed=2\n");
  // Both objects exist before either writes, so the first cannot know of "glow" from its creation.
  // Its synchronize() has to merge its own "speed" into the current file; writing out its old view
  // would drop "glow".
  auto first = settings::defaultsForModuleWithName("org.example.m");
  auto second = settings::defaultsForModuleWithName("org.example.m");
  second->setDouble(9.0, "glow");
  ASSERT_TRUE(second->synchronize());

  first->setDouble(0.5, "speed");
  ASSERT_TRUE(first->synchronize());
  // The first object now also sees what the second wrote after it was made.
  EXPECT_EQ(first->doubleForKey("glow"), 9.0);

  const std::string text = readFile(moduleFile("org.example.m"));
  EXPECT_NE(text.find("# hand-written note"), std::string::npos) << text;
  EXPECT_NE(text.find("[other]\nkeep=me"), std::string::npos) << text;
  EXPECT_NE(text.find("foreign=1.5"), std::string::npos) << text;
  EXPECT_NE(text.find("speed=0.5"), std::string::npos) << text;
  EXPECT_NE(text.find("glow=9"), std::string::npos) << text;
}

TEST_F(UserDefaultsTest, FileGLibRejectsTakesTheWriteAndKeepsItsBytes) {
  // The explicit lengths matter: the last string contains zero bytes, and building it from a plain
  // literal would stop at the first one, leaving a valid "[m]" group.
  const std::string garbage[] = {"this is not a key file\n", "[m\nspeed=3\n", std::string("\xff\xfe[m]\n", 6),
                                 std::string("[m]\n\0\0\0\x01", 8)};
  for (const auto& contents : garbage) {
    // The index is a pointer difference, which works only because the loop variable is a reference
    // into the array; a copy would have an unrelated address.
    SCOPED_TRACE(testing::Message() << "contents index " << (&contents - garbage));
    writeFile(moduleFile("m"), contents);
    auto store = settings::defaultsForModuleWithName("m");
    store->registerDefaults({{"speed", 1.25}});
    // Nothing is salvaged from a rejected file: the second one contains speed=3, yet the
    // registered 1.25 answers.
    EXPECT_EQ(store->doubleForKey("speed"), 1.25);
    store->setDouble(2.0, "speed");
    EXPECT_TRUE(store->synchronize());
    // A new store object has to parse the file again, so this shows that the result is readable
    // even with the rejected bytes still at its start.
    EXPECT_EQ(settings::defaultsForModuleWithName("m")->doubleForKey("speed"), 2.0);
    // The group is added after what was there.
    EXPECT_EQ(readFile(moduleFile("m")).rfind(contents, 0), 0u);
  }
}

TEST_F(UserDefaultsTest, UnreadableFileReadsAsDefaultsAndIsNeverWrittenOver) {
  // A folder where the file should be: unreadable as a file even for root, whom chmod does not stop.
  const auto path = moduleFile("m");
  std::filesystem::create_directories(path);
  writeFile(path / "inside", "precious");

  auto store = settings::defaultsForModuleWithName("m");
  store->registerDefaults({{"speed", 1.25}});
  EXPECT_EQ(store->doubleForKey("speed"), 1.25);
  store->setDouble(2.0, "speed");
  EXPECT_FALSE(store->synchronize());
  // The value stays written in the store object, and the folder is untouched.
  EXPECT_EQ(store->doubleForKey("speed"), 2.0);
  EXPECT_EQ(readFile(path / "inside"), "precious");
}

TEST_F(UserDefaultsTest, UnreadableByPermissionIsNotWrittenOver) {
  const auto path = moduleFile("m");
  writeFile(path, "[m]\nspeed=3\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root reads files whatever their mode: as root, the store runs in a child that has become the
  // unprivileged owner of the folder and the file, as a user whose own file is unreadable is.
  const bool asRoot = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (asRoot) {
    // The folders change owner along with the file, so the child can reach and write to them. The
    // file's own mode is then what stands in its way, not a closed folder.
    for (const auto& p : {root(), path.parent_path(), path}) ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0) << p;
  }
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The order is fixed: dropping groups and changing the group id both need root, which setuid
    // gives up for good, so setuid comes last.
    if (asRoot && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    // The drop must hold: a child still able to read the file would test nothing.
    if (access(path.c_str(), R_OK) == 0) _exit(3);
    auto store = settings::defaultsForModuleWithName("m");
    store->setDouble(2.0, "speed");
    // Inverted on purpose: a failed synchronize() is the expected result and exits 0. Codes 2 and
    // 3 stay separate so that a broken setup is not mistaken for a store failure.
    _exit(store->synchronize() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not become an unprivileged user";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the child could read the unreadable file";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "synchronize() should have failed";
  // Read permission has to come back before the parent can check the contents when it is not root.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(readFile(path), "[m]\nspeed=3\n");
}

TEST_F(UserDefaultsTest, FailedWriteKeepsThePreviousFile) {
  const auto path = moduleFile("m");
  writeFile(path, "[m]\nspeed=3\n");
  // A child whose file size limit stops every write, root's included.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The default action of SIGXFSZ kills the process. With the signal ignored, an oversized write
    // returns an error instead, which the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // Four bytes is less than the 12 of the existing file, so no complete replacement fits. The
    // limit is set in the child because an unprivileged process cannot raise a lowered hard limit
    // again.
    const rlimit limit{.rlim_cur = 4, .rlim_max = 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto store = settings::defaultsForModuleWithName("m");
    store->setDouble(2.0, "speed");
    _exit(store->synchronize() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should have failed";
  EXPECT_EQ(readFile(path), "[m]\nspeed=3\n");
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(UserDefaultsTest, HostileModuleNamesStayInsideTheFolder) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Slashes, spaces, brackets and newlines each become an underscore and leading dots go:
  // "../../x" turns into ".._.._x" and then "_.._x". When nothing remains, as for "..", the stem
  // is "module". "Größe" gets one underscore per character, not one per UTF-8 byte.
  const Case cases[] = {
      {"org.glyphfall.Glyphfall", "org.glyphfall.Glyphfall"},
      {"../../x", "_.._x"},
      {".hidden", "hidden"},
      {"a/b", "a_b"},
      {"..", "module"},
      {"/etc/passwd", "_etc_passwd"},
      {"Größe", "Gr__e"},
      {"a b\n[c]", "a_b__c_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings::safeFileStem(c.name), c.stem);
    auto store = settings::defaultsForModuleWithName(c.name);
    ASSERT_TRUE(store);
    // The raw name, not the stem, is passed to the store, so one holding a newline and brackets
    // must still give a file that synchronizes.
    store->setBool(true, "touched");
    EXPECT_TRUE(store->synchronize());
    EXPECT_TRUE(std::filesystem::is_regular_file(moduleFile(c.stem)));
  }
  // Nothing was written anywhere but the module folder.
  std::size_t outside = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    if (entry.is_regular_file() && entry.path().parent_path() != root() / "glyphfall") ++outside;
  }
  EXPECT_EQ(outside, 0u);
}

TEST_F(UserDefaultsTest, NoModuleStoreForAnEmptyNameButAStandardStoreThatPersists) {
  // An empty name yields a null store, unlike "..", which falls back to a usable stem. Callers
  // have to check the pointer.
  EXPECT_FALSE(settings::defaultsForModuleWithName(""));
  auto standard = settings::standardUserDefaults();
  ASSERT_TRUE(standard);
  standard->setDouble(4.0, "speed");
  ASSERT_TRUE(standard->synchronize());
  EXPECT_EQ(settings::standardUserDefaults()->doubleForKey("speed"), 4.0);
  // The standard store's file lies beside the module folder, not in it, so it cannot collide with
  // a module's file.
  EXPECT_TRUE(std::filesystem::is_regular_file(root() / "glyphfall.conf"));
}

TEST_F(UserDefaultsTest, ConfigFolderFallsBackToHomeWhenTheVariableIsUnsetOrRelative) {
  const std::string home = root() / "home";
  setenv("HOME", home.c_str(), 1);
  // The variable is set yet must be ignored, because the XDG rules accept absolute paths only; a
  // relative one would make the location depend on the working directory.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  EXPECT_EQ(settings::moduleDefaultsPath("m"), home + "/.config/glyphfall/m.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settings::moduleDefaultsPath("m"), home + "/.config/glyphfall/m.conf");
}
