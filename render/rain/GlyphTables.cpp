// The glyph tables: the random pool (mirrored katakana, digits, symbols) and the unmirrored
// letters of messages, in the order their indices follow.
#include <iterator>

#include "render/GlyphfallRenderer.h"
#include "sim/Utf8.h"

namespace {
// The ten symbols of the random pool, in their index order.
constexpr char32_t kSymbols[] = {U':', U'=', U'+', U'-', U'*', U'|', U'<', U'>', U'"', U'.'};
}  // namespace

void GlyphfallRenderer::buildGlyphTables() {
  gStrings.clear();
  gMirror.clear();
  gLetter.clear();
  auto append = [this](char32_t codePoint, bool mirrored) {
    gStrings.push_back(utf8Encode(codePoint));
    gMirror.push_back(mirrored);
  };

  // Halfwidth katakana WO to N, then the middle dot, although its code point comes just before.
  for (char32_t codePoint = 0xFF66; codePoint <= 0xFF9D; ++codePoint) append(codePoint, true);
  append(0xFF65, true);
  for (char32_t digit = U'0'; digit <= U'9'; ++digit) append(digit, true);
  for (char32_t symbol : kSymbols) append(symbol, true);
  gRandomCount = std::ssize(gStrings);

  // Message glyphs read left to right, so they stay unmirrored and out of the random pool.
  for (char32_t letter = U'A'; letter <= U'Z'; ++letter) {
    gLetter[letter] = std::ssize(gStrings);
    append(letter, false);
  }
  gLetter[U' '] = std::ssize(gStrings);
  append(U' ', false);
}
