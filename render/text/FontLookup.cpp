// Implements: the glyph font's choice by family and by fontconfig's charset coverage.
// Not yet: per-character fallback to a second font; the fallback font draws what it lacks as
// its missing-glyph box.
#include "render/text/FontLookup.h"

#include <fontconfig/fontconfig.h>

#include <array>

namespace text {
namespace {

struct PatternRelease {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetRelease {
  void operator()(FcCharSet* charset) const { FcCharSetDestroy(charset); }
};
struct FontSetRelease {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using PatternHandle = std::unique_ptr<FcPattern, PatternRelease>;
using CharSetHandle = std::unique_ptr<FcCharSet, CharSetRelease>;
using FontSetHandle = std::unique_ptr<FcFontSet, FontSetRelease>;

// The platform's own gothic first, then those of the free font packages, in order of preference.
constexpr std::array<const char*, 4> kPreferredFamilies = {"Hiragino Sans", "Noto Sans CJK JP", "IPAGothic",
                                                           "VL Gothic"};

CharSetHandle charsetOf(std::u32string_view characters) {
  CharSetHandle charset(FcCharSetCreate());
  if (!charset) return nullptr;
  for (char32_t c : characters) {
    if (!FcCharSetAddChar(charset.get(), static_cast<FcChar32>(c))) return nullptr;
  }
  return charset;
}

bool covers(FcPattern* font, const FcCharSet* needed) {
  FcCharSet* available = nullptr;
  return FcPatternGetCharSet(font, FC_CHARSET, 0, &available) == FcResultMatch && FcCharSetIsSubset(needed, available);
}

bool speaksJapanese(FcPattern* font) {
  FcLangSet* languages = nullptr;
  return FcPatternGetLangSet(font, FC_LANG, 0, &languages) == FcResultMatch &&
         FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang;
}

bool hasFamily(FcPattern* font, const char* family) {
  FcChar8* name = nullptr;
  for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
  }
  return false;
}

bool contains(const FcChar8* text, const char* part) {
  return FcStrStrIgnoreCase(text, reinterpret_cast<const FcChar8*>(part)) != nullptr;
}

// Mincho and other serif faces are not gothic; fontconfig has no property for it, the family
// names say it ("Noto Serif CJK JP", "IPAMincho", "Sans Serif" excepted).
bool isSerif(FcPattern* font) {
  FcChar8* name = nullptr;
  for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
    if ((contains(name, "serif") && !contains(name, "sans")) || contains(name, "mincho") ||
        contains(name, "\u660e\u671d"))
      return true;
  }
  return false;
}

std::optional<FontFile> fileOf(FcPattern* font) {
  FcChar8* path = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch) return std::nullopt;
  FontFile file;
  file.path = reinterpret_cast<const char*>(path);
  int index = 0;
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) file.index = index;
  FcChar8* family = nullptr;
  if (FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch)
    file.family = reinterpret_cast<const char*>(family);
  return file;
}

// A regular, upright, scalable face of `family`, with the configuration's substitutions.
PatternHandle query(FcConfig* config, const char* family, const char* language) {
  PatternHandle pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  if (language) FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(language));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return nullptr;
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

PatternHandle match(FcConfig* config, const char* family) {
  PatternHandle pattern = query(config, family, nullptr);
  if (!pattern) return nullptr;
  FcResult result = FcResultNoMatch;
  return PatternHandle(FcFontMatch(config, pattern.get(), &result));
}

bool isMonospaced(FcPattern* font) {
  int spacing = FC_PROPORTIONAL;
  return FcPatternGetInteger(font, FC_SPACING, 0, &spacing) == FcResultMatch && spacing >= FC_DUAL;
}

// The best-ranked Japanese sans-serif face that covers `needed`, whatever its family.
std::optional<FontFile> anyJapaneseGothic(FcConfig* config, const FcCharSet* needed) {
  PatternHandle pattern = query(config, "sans-serif", "ja");
  if (!pattern) return std::nullopt;
  FcResult result = FcResultNoMatch;
  FontSetHandle sorted(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return std::nullopt;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    if (covers(font, needed) && speaksJapanese(font) && !isSerif(font)) {
      if (auto file = fileOf(font)) return file;
    }
  }
  return std::nullopt;
}

std::u32string missingFrom(FcPattern* font, std::u32string_view repertoire) {
  FcCharSet* available = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &available) != FcResultMatch) return std::u32string(repertoire);
  std::u32string missing;
  for (char32_t c : repertoire)
    if (!FcCharSetHasChar(available, static_cast<FcChar32>(c))) missing.push_back(c);
  return missing;
}

// The best-ranked monospaced face; failing that, whatever fontconfig ranks first. Ranking
// alone is not enough: fontconfig does not count a missing spacing against a face, and
// without the system's alias rules "monospace" names no family at all.
std::optional<FontFile> monospacedFont(FcConfig* config, std::u32string_view repertoire) {
  PatternHandle pattern = query(config, "monospace", nullptr);
  if (!pattern) return std::nullopt;
  FcResult result = FcResultNoMatch;
  FontSetHandle sorted(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted || sorted->nfont == 0) return std::nullopt;
  FcPattern* chosen = sorted->fonts[0];
  for (int i = 0; i < sorted->nfont; ++i) {
    if (isMonospaced(sorted->fonts[i]) && fileOf(sorted->fonts[i])) {
      chosen = sorted->fonts[i];
      break;
    }
  }
  auto file = fileOf(chosen);
  if (file) file->missing = missingFrom(chosen, repertoire);
  return file;
}

}  // namespace

void FontCatalog::ConfigRelease::operator()(_FcConfig* config) const { FcConfigDestroy(config); }

std::optional<FontCatalog> FontCatalog::system() {
  // Takes a reference on fontconfig's current configuration, loading it on first use.
  ConfigHandle config(FcConfigReference(nullptr));
  if (!config) return std::nullopt;
  return FontCatalog(std::move(config));
}

std::optional<FontCatalog> FontCatalog::fromFiles(const std::vector<std::string>& paths) {
  ConfigHandle config(FcConfigCreate());
  if (!config) return std::nullopt;
  for (const auto& path : paths) {
    if (!FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(path.c_str()))) return std::nullopt;
  }
  return FontCatalog(std::move(config));
}

std::optional<FontFile> FontCatalog::findGlyphFont(std::u32string_view repertoire) const {
  FcConfig* config = config_.get();
  CharSetHandle needed = charsetOf(repertoire);
  if (!needed) return std::nullopt;

  // fontconfig always answers with its nearest font, so a named family counts only when the
  // answer really is that family.
  for (const char* family : kPreferredFamilies) {
    PatternHandle font = match(config, family);
    if (font && hasFamily(font.get(), family) && covers(font.get(), needed.get())) {
      if (auto file = fileOf(font.get())) return file;
    }
  }
  if (auto file = anyJapaneseGothic(config, needed.get())) return file;

  return monospacedFont(config, repertoire);
}

std::string describeMissing(std::u32string_view missing) {
  bool kana = false, digits = false, letters = false, symbols = false;
  for (char32_t c : missing) {
    if (c >= 0xFF61 && c <= 0xFF9F)
      kana = true;
    else if (c >= U'0' && c <= U'9')
      digits = true;
    else if (c >= U'A' && c <= U'Z')
      letters = true;
    else
      symbols = true;
  }
  std::string out;
  const auto add = [&](bool present, const char* name) {
    if (!present) return;
    if (!out.empty()) out += ", ";
    out += name;
  };
  add(kana, "halfwidth katakana");
  add(digits, "digits");
  add(letters, "Latin capital letters");
  add(symbols, "symbols");
  return out;
}

}  // namespace text
