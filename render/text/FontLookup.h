#pragma once
// Finding the glyph font through fontconfig.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _FcConfig;  // fontconfig's configuration type, kept out of this header

namespace text {

// One face of a font file: the path and the face index inside it (collections hold several).
struct FontFile {
  std::string path;
  int index = 0;
  std::string family;
  // The characters of the repertoire asked for that the face has no glyph for; only the last
  // font in line may lack any.
  std::u32string missing;
};

// What `missing` lacks, for a log line: the kinds of character among them, such as
// "halfwidth katakana, digits".
std::string describeMissing(std::u32string_view missing);

// A fontconfig configuration: the system's, or a private one over a few font files.
class FontCatalog {
 public:
  // Fontconfig's current configuration, shared with the rest of the process; none when
  // fontconfig cannot load one.
  static std::optional<FontCatalog> system();
  // A configuration that knows only these files; none when a file cannot be added.
  static std::optional<FontCatalog> fromFiles(const std::vector<std::string>& paths);

  // The font for `repertoire`, in this order: "Hiragino Sans"; a Japanese gothic covering every
  // character (Noto Sans CJK JP, IPAGothic, VL Gothic first, then any other); the monospaced
  // font. Fonts other than the last must cover the whole repertoire. None when the catalog
  // has no font at all.
  std::optional<FontFile> findGlyphFont(std::u32string_view repertoire) const;

 private:
  struct ConfigRelease {
    void operator()(_FcConfig* config) const;
  };
  using ConfigHandle = std::unique_ptr<_FcConfig, ConfigRelease>;
  explicit FontCatalog(ConfigHandle config) : config_(std::move(config)) {}
  ConfigHandle config_;
};

}  // namespace text
