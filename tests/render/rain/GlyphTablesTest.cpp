/*
 * Pins the glyph numbering and the way message text is turned into it, using the tables of a bare
 * renderer. Indices 0 to 76 form the pool for random glyphs, 77 to 102 are the capitals and 103 is
 * the space. Spelling goes from character to index through the letter map, and the string table
 * leads back from index to character, which lets the tests check both directions against each
 * other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/MessageSpelling.h"
#include "tests/support/RendererTestAccess.h"

namespace {
using TA = GlyphfallRendererTestAccess;

TEST(GlyphTables, RepertoireLandmarks) {
  auto r = TA::bare();
  const auto& strings = TA::gStrings(*r);
  ASSERT_EQ(strings.size(), 104u);
  ASSERT_EQ(TA::gMirror(*r).size(), 104u);

  struct Landmark {
    std::size_t index;
    const char* utf8;
  };
  // The entries sit at the edges of each run, so an insertion or removal inside a run shifts a
  // later landmark.
  const Landmark landmarks[] = {
      {0, "\uFF66"}, {1, "\uFF67"}, {10, "\uFF70"}, {55, "\uFF9D"}, {56, "\uFF65"}, {57, "0"},  {66, "9"},
      {67, ":"},     {72, "|"},     {75, "\""},     {76, "."},      {77, "A"},      {102, "Z"}, {103, " "},
  };
  for (const auto& [index, utf8] : landmarks) EXPECT_EQ(strings[index], utf8) << "index " << index;

  // Every entry is exactly one character, and no entry appears twice.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    for (std::size_t j = i + 1; j < strings.size(); ++j) EXPECT_NE(strings[i], strings[j]) << i << " vs " << j;
  }
  // A set top bit marks a multi-byte UTF-8 character; those in the table take three bytes, the
  // rest are ASCII.
  for (const auto& s : strings) EXPECT_EQ(s.size(), s[0] & 0x80 ? 3u : 1u) << s;
}

TEST(GlyphTables, RandomPoolIsExactlyTheMirroredGlyphs) {
  auto r = TA::bare();
  EXPECT_EQ(TA::gRandomCount(*r), 77);
  const auto& mirror = TA::gMirror(*r);
  for (std::size_t i = 0; i < mirror.size(); ++i) EXPECT_EQ(mirror[i], i < 77) << "index " << i;
}

TEST(GlyphTables, LetterMapHoldsCapitalsAndSpaceOnly) {
  auto r = TA::bare();
  const auto& letters = TA::gLetter(*r);
  EXPECT_EQ(letters.size(), 27u);
  EXPECT_EQ(letters.at(U'A'), 77);
  EXPECT_EQ(letters.at(U'Z'), 102);
  EXPECT_EQ(letters.at(U' '), 103);
  for (const auto& [character, index] : letters) {
    EXPECT_EQ(TA::gStrings(*r)[static_cast<std::size_t>(index)], std::string(1, static_cast<char>(character)));
  }
  // The digit and the signs do exist as glyphs, but not for messages: in a phrase they turn into
  // blanks.
  for (char32_t absent : {U'0', U'a', U':', U'.', U'\uFF66'}) EXPECT_FALSE(letters.contains(absent));
}

TEST(MessageSpelling, PhrasesSpellThroughTheLetterMap) {
  auto r = TA::bare();
  const auto& letters = TA::gLetter(*r);
  struct Case {
    std::string text;
    std::vector<std::int64_t> glyphs;
  };
  // A capital's glyph is 77 plus its place in the alphabet counted from 0, so S gives 77 + 18 =
  // 95.
  const Case cases[] = {
      {"SIGNAL LOST", {95, 85, 83, 90, 77, 88, 103, 88, 91, 95, 96}},
      {"NO CARRIER", {90, 91, 103, 79, 77, 94, 94, 85, 81, 94}},
      {"CONNECTION SECURE", {79, 91, 90, 90, 81, 79, 96, 85, 91, 90, 103, 95, 81, 79, 97, 94, 81}},
      // Characters the map lacks become blank cells, one per character, not one per byte.
      {"a1\u00C4Z", {103, 103, 103, 102}},
      // A truncated multi-byte sequence counts each of its bytes as a character.
      {std::string("A\xE3\x82"), {77, 103, 103}},
      {"", {}},
  };
  for (const auto& [text, glyphs] : cases) EXPECT_EQ(spellMessage(text, letters), glyphs) << '"' << text << '"';
}

TEST(MessageSpelling, EveryQuoteSpellsWithoutFallback) {
  auto r = TA::bare();
  const auto& quotes = TA::quotes(*r);
  ASSERT_EQ(quotes.size(), 6u);
  for (const auto& quote : quotes) {
    const auto glyphs = spellMessage(quote, TA::gLetter(*r));
    // This compares characters with bytes, so it holds only while the quotes are plain ASCII.
    ASSERT_EQ(glyphs.size(), quote.size());
    for (std::size_t k = 0; k < quote.size(); ++k) {
      // A character without a letter entry would come back as a space here and differ from the
      // quote.
      EXPECT_EQ(TA::gStrings(*r)[static_cast<std::size_t>(glyphs[k])], std::string(1, quote[k])) << quote;
    }
  }
}

}  // namespace
