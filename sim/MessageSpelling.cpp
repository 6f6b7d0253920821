#include "sim/MessageSpelling.h"

#include <cassert>

#include "sim/Utf8.h"

std::vector<std::int64_t> spellMessage(std::string_view text, const std::map<char32_t, std::int64_t>& letters) {
  const auto space = letters.find(U' ');
  assert(space != letters.end() && "the letter map must hold the space for characters it lacks");
  const std::int64_t blank = space == letters.end() ? 0 : space->second;

  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) utf8Next(text, pos);

  // Sized up front: the message is the one allocation a frame may make for it.
  std::vector<std::int64_t> glyphs;
  glyphs.reserve(count);
  for (std::size_t pos = 0; pos < text.size();) {
    const auto found = letters.find(utf8Next(text, pos));
    glyphs.push_back(found == letters.end() ? blank : found->second);
  }
  return glyphs;
}
