// The glyph atlas: every glyph of the repertoire in its own cell, white on transparent with a
// soft white halo, drawn once per rebuild and uploaded as one RGBA8 texture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "render/GlyphfallRenderer.h"
#include "render/text/FontLookup.h"
#include "render/text/GlyphCells.h"
#include "settings/SystemLog.h"
#include "sim/Utf8.h"

namespace {

constexpr std::int64_t kRowLimit = 4096;
constexpr std::int64_t kSizeLimit = 16384;

// Fonts do not change while the program runs: every rebuild would find the same trouble.
void logFontTroubleOnce(const std::string& line) {
  static std::mutex mutex;
  static std::string said;
  std::lock_guard lock(mutex);
  if (line == said) return;
  said = line;
  systemLog(line);
}

std::u32string codePoints(const std::string& utf8) {
  std::u32string out;
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(utf8Next(utf8, pos));
  return out;
}

}  // namespace

void GlyphfallRenderer::buildAtlas(float glyphSize) {
  const auto n = static_cast<std::int64_t>(gStrings.size());

  // The metrics come first and stay, also when the build below fails.
  atlasCellW = static_cast<std::int64_t>(std::lround(cellW + 2.0f * padX));
  atlasCellH = static_cast<std::int64_t>(std::lround(cellH + 2.0f * padY));
  atlasCols = std::max<std::int64_t>(std::min(kRowLimit / std::max<std::int64_t>(atlasCellW, 1), n), 1);
  // At least one row, so that the v step stays finite even for an empty repertoire.
  atlasRows = std::max<std::int64_t>((n + atlasCols - 1) / atlasCols, 1);
  const std::int64_t atlasW = atlasCols * atlasCellW;
  const std::int64_t atlasH = atlasRows * atlasCellH;
  atlasUStep = 1.0f / static_cast<float>(atlasCols);
  atlasVStep = 1.0f / static_cast<float>(atlasRows);

  const auto tooLarge = [&] {
    systemLog("Glyphfall: Atlas zu gross (" + std::to_string(atlasW) + "x" + std::to_string(atlasH) +
              ") - Aufbau abgebrochen");
  };
  if (atlasW > kSizeLimit || atlasH > kSizeLimit || atlasW < 1 || atlasH < 1) return tooLarge();
  const auto width = static_cast<std::size_t>(atlasW);
  const auto height = static_cast<std::size_t>(atlasH);
  std::vector<std::uint8_t> bitmap;
  try {
    bitmap.assign(width * height * 4, 0);  // cleared to transparent
  } catch (const std::bad_alloc&) {
    return tooLarge();
  }

  std::vector<text::GlyphCell> cells(static_cast<std::size_t>(n));
  std::u32string repertoire;
  for (std::int64_t i = 0; i < n; ++i) {
    auto& cell = cells[static_cast<std::size_t>(i)];
    cell.text = codePoints(gStrings[static_cast<std::size_t>(i)]);
    cell.mirrored = static_cast<std::size_t>(i) < gMirror.size() && gMirror[static_cast<std::size_t>(i)];
    cell.x = static_cast<std::size_t>((i % atlasCols) * atlasCellW);
    cell.y = static_cast<std::size_t>((i / atlasCols) * atlasCellH);
    repertoire += cell.text;
  }

  // Without a usable font the atlas stays clear: frames go on, black, rather than stopping at
  // the guard and leaving the screen as it was. What is missing is said once per process.
  auto catalog = text::FontCatalog::system();
  auto font = catalog ? catalog->findGlyphFont(repertoire) : std::nullopt;
  if (!font) {
    logFontTroubleOnce("Glyphfall: no font found (fontconfig lists none) - the glyphs cannot be drawn");
  } else if (!font->missing.empty()) {
    logFontTroubleOnce("Glyphfall: the font " + font->family + " has no " + text::describeMissing(font->missing) +
                       " - " + std::to_string(font->missing.size()) + " glyphs stay empty");
  }
  // The glow's blur: the bracket in 32-bit, the product in 64-bit; the halo's Gaussian has
  // half its value as sigma.
  const double blur = static_cast<double>(glyphSize) * static_cast<double>(0.45f * glowAmt + 0.12f);
  const text::GlyphStyle style{.fontSize = glyphSize,
                               .strokeWidth = 0.035f * glyphSize,
                               .haloSigma = static_cast<float>(blur * 0.5),
                               .haloAlpha = 0.9f};
  const text::RgbaView image{bitmap.data(), width, height, width * 4};
  if (font && !text::drawGlyphCells(*font, style, cells, static_cast<std::size_t>(atlasCellW),
                                    static_cast<std::size_t>(atlasCellH), image))
    return;

  auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::RGBA8Unorm, width, height, false);
  descriptor.usage = gpu::Usage::ShaderRead;
  std::shared_ptr<gpu::Texture> texture = device ? device->newTexture(descriptor) : nullptr;
  if (!texture) {
    systemLog("Glyphfall: Atlas-Textur konnte nicht erzeugt werden");
    return;
  }
  texture->replaceRegion(gpu::Region::make2D(0, 0, width, height), 0, bitmap.data(), width * 4);
  atlas = std::move(texture);
}
