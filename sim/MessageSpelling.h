#pragma once
// Turns a message phrase into the glyph indices a column writes, one per character.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

// Each character maps through `letters`; one the map lacks shows as the space, which the map
// must hold. The result has exactly one entry per character of `text` (UTF-8).
std::vector<std::int64_t> spellMessage(std::string_view text, const std::map<char32_t, std::int64_t>& letters);
