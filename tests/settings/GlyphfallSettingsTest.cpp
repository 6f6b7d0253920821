/*
 * Exercises the settings record against a real key file in the fixture's temporary folder:
 * defaults from an empty store, a round trip, the written text, and loading from odd or damaged
 * files. Tests either call save() and inspect the file, or write the file by hand and call load(),
 * so both directions are checked separately as well as together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/GlyphfallSettings.h"
#include "settings/PluginBundle.h"
#include "settings/UserDefaults.h"
#include "tests/settings/ConfigHome.h"

namespace {

class GlyphfallSettingsTest : public ConfigHome {
 protected:
  // The stem is the module name, which is also the group header inside the file; both have to
  // match for load() to find a hand-written file.
  std::filesystem::path settingsFile() const { return moduleFile("org.glyphfall.Glyphfall"); }
};

}  // namespace

TEST(GlyphfallSettingsModule, IsThePluginBundleIdentifierOrTheFixedFallback) {
  EXPECT_EQ(GlyphfallSettings::moduleName(), "org.glyphfall.Glyphfall");
  EXPECT_EQ(settings::moduleNameForBundleIdentifier(std::nullopt), "org.glyphfall.saver");
  // An empty identifier counts as absent and does not become an empty module name.
  EXPECT_EQ(settings::moduleNameForBundleIdentifier(std::string()), "org.glyphfall.saver");
  EXPECT_EQ(settings::moduleNameForBundleIdentifier(std::string("org.example.other")), "org.example.other");
}

TEST_F(GlyphfallSettingsTest, EmptyStoreLoadsTheDefaults) {
  const GlyphfallSettings s = GlyphfallSettings::load();
  EXPECT_FALSE(s.crt);
  EXPECT_TRUE(s.depthBlur);
  EXPECT_TRUE(s.dynamics);
  EXPECT_FALSE(s.messages);
  EXPECT_EQ(s.colR, 0.1);
  EXPECT_EQ(s.colG, 1.0);
  EXPECT_EQ(s.colB, 0.35);
  EXPECT_EQ(s.speed, 1.0);
  EXPECT_EQ(s.density, 1.0);
  EXPECT_EQ(s.fontScale, 1.0);
  EXPECT_EQ(s.bloomStr, 0.55);
  EXPECT_EQ(s.glow, 0.45);
  // Loading registers, it never writes.
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

TEST_F(GlyphfallSettingsTest, SaveThenLoadReturnsTheSameRecordOutsideTheClampsToo) {
  // Each field gets a value other than its default, so a key that was not saved would come back as
  // the default and break the comparison.
  GlyphfallSettings s;
  s.crt = true;
  s.depthBlur = false;
  s.dynamics = false;
  s.messages = true;
  s.colR = -0.25;
  s.colG = 3.5;
  // One third has no short decimal form, so the file needs enough digits to give back exactly the
  // same double.
  s.colB = 1.0 / 3.0;
  s.speed = 0.05;
  s.density = 3.0;
  s.fontScale = 2.5;
  s.bloomStr = -1.0;
  s.glow = 1e300;
  s.save();
  EXPECT_EQ(GlyphfallSettings::load(), s);
}

TEST_F(GlyphfallSettingsTest, SaveWritesAllTwelveKeysUnderTheModuleGroup) {
  GlyphfallSettings{}.save();
  const std::string text = readFile(settingsFile());
  for (const char* line :
       {"[org.glyphfall.Glyphfall]", "crt=false", "depthBlur=true", "dynamics=true", "messages=false", "colR=0.1",
        "colG=1", "colB=0.35", "speed=1", "density=1", "fontScale=1", "bloomStr=0.55", "glow=0.45"}) {
    // The appended line break pins the end of the value: "speed=1" followed by a break does not
    // match "speed=1.5".
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << " missing from\n" << text;
  }
}

TEST_F(GlyphfallSettingsTest, LoadReadsStoredValuesOfTheWrongKindAndLeavesThemUnclamped) {
  writeFile(settingsFile(),
            "[org.glyphfall.Glyphfall]\n"
            "crt=1\ndepthBlur=no\ndynamics=0\nmessages=YES\n"
            "speed=true\ndensity=fast\nfontScale=nan\nglow=-7\n");
  // A key that is present wins over its default even when its text is no number: density=fast
  // gives 0.0, not 1.0, and depthBlur=no gives false although the default is true.
  const GlyphfallSettings s = GlyphfallSettings::load();
  EXPECT_TRUE(s.crt);
  EXPECT_FALSE(s.depthBlur);
  EXPECT_FALSE(s.dynamics);
  EXPECT_TRUE(s.messages);
  EXPECT_EQ(s.speed, 1.0);
  EXPECT_EQ(s.density, 0.0);
  // NaN never equals itself, so this record could not be compared as a whole.
  EXPECT_TRUE(std::isnan(s.fontScale));
  EXPECT_EQ(s.glow, -7.0);
  // Keys the file lacks still read their defaults.
  EXPECT_EQ(s.bloomStr, 0.55);
  EXPECT_EQ(s.colG, 1.0);
}

TEST_F(GlyphfallSettingsTest, CorruptOrUnreadableFileLoadsTheDefaults) {
  writeFile(settingsFile(), "\x01\x02 not a key file [[[\n");
  EXPECT_EQ(GlyphfallSettings::load(), GlyphfallSettings{});
  std::filesystem::remove(settingsFile());
  // A folder at the file's path cannot be read or replaced as a file even by root, whereas
  // permission bits would not stop root.
  std::filesystem::create_directories(settingsFile());
  EXPECT_EQ(GlyphfallSettings::load(), GlyphfallSettings{});
  GlyphfallSettings changed;
  changed.speed = 2.0;
  EXPECT_FALSE(changed.save());
  EXPECT_TRUE(std::filesystem::is_directory(settingsFile()));
}

TEST_F(GlyphfallSettingsTest, SaveKeepsWhatElseTheFileHolds) {
  writeFile(settingsFile(), "[elsewhere]\nx=1\n[org.glyphfall.Glyphfall]\nlegacy=abc\n");
  GlyphfallSettings{}.save();
  const std::string text = readFile(settingsFile());
  // Searching for header and key as one string also shows that nothing was inserted between them.
  // The legacy key below sits in the module's own group, so save() must merge into that group and
  // not rewrite it.
  EXPECT_NE(text.find("[elsewhere]\nx=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("legacy=abc\n"), std::string::npos) << text;
}
