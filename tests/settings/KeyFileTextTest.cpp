/*
 * Checks the text-level key file editor in two ways: against exact expected bytes, and against
 * GLib parsing the same text. groupEntries() lists the keys and values of a group, withValue()
 * returns the text with one value set, and isStrictKeyFile() tells whether GLib would accept the
 * file. The tests feed the result of withValue() back into a reader, so an edit must land where
 * reading finds it.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>

#include "settings/KeyFileText.h"
#include "tests/support/KeyFileAgreement.h"

namespace {

using namespace std::string_literals;

struct Edit {
  const char* what;
  std::string before;
  std::string after;  // with speed=2 set in group [g]
};

}  // namespace

// Every byte the edit does not need to change stays, whatever the lines around it are.
TEST(KeyFileText, SettingAValueChangesOnlyItsOwnLine) {
  // When a group occurs twice or a key is repeated, the last occurrence is edited, because that is
  // the one that reads. A missing key goes after the group's last key line, before trailing
  // comments and blank lines: "x=1", "# tail" becomes "x=1", "speed=2", "# tail". Rows with a NUL
  // byte need the s suffix, since a plain literal would end at it when converted to a string.
  const Edit edits[] = {
      {"replaced in place, spacing kept", "# note\n[g]\nspeed = 3\nglow=1\n", "# note\n[g]\nspeed = 2\nglow=1\n"},
      {"CRLF line kept", "[g]\r\nspeed=3\r\nx=1\r\n", "[g]\r\nspeed=2\r\nx=1\r\n"},
      {"set twice: the last one, which reads", "[g]\nspeed=3\nspeed=4\n", "[g]\nspeed=3\nspeed=2\n"},
      {"a second section of the group", "[g]\nspeed=3\n[h]\nspeed=9\n[g]\nspeed=4\n",
       "[g]\nspeed=3\n[h]\nspeed=9\n[g]\nspeed=2\n"},
      {"other groups' key untouched", "[h]\nspeed=9\n[g]\nx=1\n\n[i]\n", "[h]\nspeed=9\n[g]\nx=1\nspeed=2\n\n[i]\n"},
      {"missing key after the group's last line", "[g]\nx=1\n# tail\n", "[g]\nx=1\nspeed=2\n# tail\n"},
      {"empty group: after its header", "[g]\n[h]\ny=1\n", "[g]\nspeed=2\n[h]\ny=1\n"},
      {"no final line break", "[g]\nx=1", "[g]\nx=1\nspeed=2\n"},
      {"missing group appended", "[h]\ny=1", "[h]\ny=1\n\n[g]\nspeed=2\n"},
      {"empty file", "", "[g]\nspeed=2\n"},
      {"locale variant is another key", "[g]\nspeed[de]=3\n", "[g]\nspeed[de]=3\nspeed=2\n"},
      {"byte-order mark before the header", "\xEF\xBB\xBF[g]\nspeed=3\n", "\xEF\xBB\xBF[g]\nspeed=2\n"},
      {"stray line in the group", "[g]\nhello\nspeed=3\n", "[g]\nhello\nspeed=2\n"},
      {"key line before the first group", "speed=7\n[g]\nx=1\n", "speed=7\n[g]\nx=1\nspeed=2\n"},
      {"a broken header ends the group", "[g]\nx=1\n[h\nspeed=3\n", "[g]\nx=1\nspeed=2\n[h\nspeed=3\n"},
      {"a value ends at a NUL byte", "[g]\nspeed=3\0z\n"s, "[g]\nspeed=2\0z\n"s},
      {"no '=' before the NUL byte: no key", "[g]\nspeed\0=3\n"s, "[g]\nspeed\0=3\nspeed=2\n"s},
      {"binary bytes kept", "[g]\n\xff\xfe\x01\nspeed=3\n", "[g]\n\xff\xfe\x01\nspeed=2\n"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(settings::withValue(e.before, "g", "speed", "2"), e.after);
    // And the edited file reads back the new value.
    const auto entries = settings::groupEntries(e.after, "g");
    // groupEntries() returns repeated keys in file order, so the loop keeps overwriting and ends
    // with the value that counts: for speed=3 then speed=2 it leaves "2".
    std::string last;
    for (const auto& entry : entries)
      if (entry.key == "speed") last = entry.value;
    EXPECT_EQ(last, "2");
  }
}

TEST(KeyFileText, ReadsKeysAndValuesAsGLibDoesAndKnowsWhatGLibRejects) {
  // Blanks around the key and before the value are dropped, but those after the value belong to
  // it. The line with an empty key yields no entry, and the second [g] header, blanks and all,
  // continues the same group, so k2 is the second entry.
  const std::string text = "[g]\n  key with space \t=  v a l  \n=novalue\n#c\n[g] \t\nk2=\n";
  const auto entries = settings::groupEntries(text, "g");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "key with space");
  EXPECT_EQ(entries[0].value, "v a l  ");
  EXPECT_EQ(entries[1].key, "k2");
  EXPECT_EQ(entries[1].value, "");

  struct Verdict {
    std::string text;
    bool strict;
  };
  // The rejected texts are still ones the editor can work on: the table above edits files with a
  // stray line, an early key, a byte-order mark and a broken header.
  const Verdict verdicts[] = {
      {"", true},
      {"# only\n\n[g]\nk=v\n", true},
      {"[g]\nhello\n", false},
      {"k=v\n[g]\n", false},
      {"\xEF\xBB\xBF[g]\n", false},
      {"[g\nk=v\n", false},
  };
  for (const auto& v : verdicts) EXPECT_EQ(settings::isStrictKeyFile(v.text), v.strict) << v.text;
}

// Odd bytes where GLib still accepts the file: the editor reads each group as GLib does, and an
// edit goes into the group GLib reads (never a second copy of it appended) and is what GLib
// reads afterwards.
TEST(KeyFileText, FindsGroupsKeysAndValuesWhereGLibDoesWhateverTheBytes) {
  // The texts are std::string with the s suffix so that bytes after a NUL survive; the
  // descriptions are plain C strings because they contain none.
  const std::pair<const char*, std::string> texts[] = {
      {"NUL after the header", "[g]\0junk\nspeed=3\n"s},
      {"NUL after blanks after the header", "[g] \t\0 x\nspeed=3\n"s},
      {"NUL right after the header, key missing", "[g]\0\nx=1\n"s},
      {"a line starting with NUL is a comment", "\0junk\n[g]\n \0x=1\nspeed=3\n"s},
      {"a value ends at a NUL byte", "[g]\nspeed=3\0z\nx=  \0 1\n"s},
      {"a '\\r' that ends the text is the value's", "[g]\nx=1\nspeed=3\r"s},
      {"one '\\r' before the line break goes", "[g]\nspeed=3\r\r\n"s},
      {"continuation bytes after the header", "[g]\x80 \x80\t\nspeed=3\n"s},
      {"form feed and tab before the header", "\f\t [g]\nspeed=3\n"s},
      {"neighbours with UTF-8 and invalid names", "[g\xC3\xA9]\nspeed=1\n[g\xff]\nspeed=2\n[g]\nspeed=3\n"s},
      {"the group in two sections", "[g]\nspeed=3\n[h]\nspeed=9\n[g]\nx=1\n"s},
      {"control bytes and a lead byte in keys and values", "[g]\nk\xC3=\x01\x7f\nspeed=3\x1b\n"s},
  };
  for (const auto& [what, text] : texts) {
    SCOPED_TRACE(what);
    // A rejected text would leave GLib nothing to compare with, so the case stops here.
    ASSERT_TRUE(settings::isStrictKeyFile(text)) << "each case is a file GLib accepts";
    EXPECT_EQ(keyfile_agreement::firstDisagreement(text), "");

    const std::string edited = settings::withValue(text, "g", "speed", "2");
    // A second [g] section would read back correctly and go unnoticed by the checks below, but it
    // would add one more '['.
    EXPECT_EQ(std::count(edited.begin(), edited.end(), '['), std::count(text.begin(), text.end(), '['))
        << "no group header added";
    EXPECT_EQ(keyfile_agreement::firstDisagreement(edited), "");
    GKeyFile* keyFile = g_key_file_new();
    // The length is passed explicitly, so GLib sees the bytes after a NUL as well.
    ASSERT_TRUE(g_key_file_load_from_data(keyFile, edited.data(), edited.size(), G_KEY_FILE_NONE, nullptr));
    // The raw value is fetched, without unescaping. It is null if the key is missing, which
    // EXPECT_STREQ reports as a mismatch and g_free accepts; otherwise the caller owns the string.
    gchar* speed = g_key_file_get_value(keyFile, "g", "speed", nullptr);
    EXPECT_STREQ(speed, "2");
    g_free(speed);
    g_key_file_free(keyFile);
  }
}
