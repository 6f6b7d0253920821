#pragma once
// The few UTF-8 conversions the glyph tables and message phrases need. The standard library's
// converters are deprecated or locale-bound, so the simulation keeps its own.
#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 form of one code point (surrogates and values past U+10FFFF become U+FFFD).
std::string utf8Encode(char32_t codePoint);

// Decodes the code point starting at `pos` and moves `pos` past it. A malformed or truncated
// sequence yields U+FFFD and consumes one byte, so every byte is read exactly once.
char32_t utf8Next(std::string_view text, std::size_t& pos);
