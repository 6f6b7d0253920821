#include "gpu/soft/exec/CoverageMaps.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "gpu/soft/shaders/GlyphKernel.h"

namespace gpu::soft {
namespace {
// Values of glyph coverage maps kept at most: beyond it glyphs are drawn by the kernel alone. The
// maps of every glyph on screen take well under it up to 5K.
constexpr std::size_t kMaxAlphaValues = std::size_t{40} << 20;
// Of those, the most kept for glyphs gone from the screen, for when one comes back (the rain
// brings the same glyphs back to the same places again and again): two values per pixel of the
// target, a little more than the maps on screen take, within a cap (a smaller one made large
// frames remake maps several times as often), and never more than the maps on screen leave of the
// whole, which glyphs on screen would otherwise go without. A share fixed by the size fills within
// seconds, so the store stops growing soon after the screen has filled.
constexpr std::size_t kMaxRetainedValues = std::size_t{16} << 20;
constexpr std::size_t kRetainedValuesPerPixel = 2;
constexpr std::size_t kAlphaStorageStep = 512;  // values: maps take storage in such steps

// A glyph's coverage moves with it by whole pixels: with u along x alone and v along y alone,
// u(x) = base + dx * (x + 0.5 - ox) is the same float for x + k and ox + k, as both differences
// are exact (positions in 1/256 pixel, well inside float's range). So a map is found by its glyph's
// planes and reach relative to the pixel its planes start in, and serves the glyph anywhere.
struct Anchored {
  PixelRect reach;
  std::array<Plane, 2> planes;  // u and v, their origins less the anchor
};
Anchored anchored(const PixelRect& reach, const Primitive& p) {
  const Plane &u = p.planes[0], &v = p.planes[1];
  constexpr float kExact = 16384.0f;
  int ax = 0, ay = 0;
  if (u.kind == Plane::Kind::AlongX && v.kind == Plane::Kind::AlongY && std::abs(u.ox) < kExact &&
      std::abs(v.oy) < kExact)
    ax = static_cast<int>(std::floor(u.ox)), ay = static_cast<int>(std::floor(v.oy));
  Anchored a{PixelRect{reach.x0 - ax, reach.y0 - ay, reach.x1 - ax, reach.y1 - ay}, {u, v}};
  a.planes[0].ox -= static_cast<float>(ax);
  a.planes[1].oy -= static_cast<float>(ay);
  return a;
}

std::uint64_t alphaKey(const Anchored& a, const SampledImage& atlas) {
  const PixelRect& reach = a.reach;
  std::uint64_t h = 0x51ED270B27A5E9F1ull;
  auto add = [&](std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(reach.x0)) << 32 | static_cast<std::uint32_t>(reach.y0));
  add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(reach.x1)) << 32 | static_cast<std::uint32_t>(reach.y1));
  for (const Plane& q : a.planes) {
    add(static_cast<std::uint64_t>(q.kind));
    for (float f : {q.base, q.dx, q.dy, q.ox, q.oy}) add(std::bit_cast<std::uint32_t>(f));
  }
  add(atlas.contents.id);
  add(atlas.contents.version);
  return h != 0 ? h : 1;
}

bool longerUnused(const auto& a, const auto& b) { return a.lastPass > b.lastPass; }

// The smallest rectangle of the map's `reach` (width times height values) holding all its values
// that are not zero; empty when none is.
PixelRect inkedPart(const std::uint16_t* values, const PixelRect& reach) {
  const int width = reach.x1 - reach.x0, height = reach.y1 - reach.y0;
  int x0 = width, x1 = 0, y0 = height, y1 = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint16_t* row = values + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    int first = 0, last = width;
    while (first < width && row[first] == 0) ++first;
    if (first == width) continue;
    while (row[last - 1] == 0) --last;
    x0 = std::min(x0, first), x1 = std::max(x1, last);
    y0 = std::min(y0, y), y1 = y + 1;
  }
  if (x0 >= x1) return PixelRect{reach.x0, reach.y0, reach.x0, reach.y0};
  return PixelRect{reach.x0 + x0, reach.y0 + y0, reach.x0 + x1, reach.y0 + y1};
}

bool drawsGlyphs(const DrawJob& draw) {
  return draw.fragment == Program::FMain && draw.textures[0].contents.known() && draw.textures[0].alphaCoverage;
}

// Whether the reach touches a redrawn cell.
bool reachesRedrawn(const PixelRect& reach, const CoverageMapStore::Redrawn& redrawn, int width, int height) {
  if (!redrawn.flags) return true;
  const int x0 = std::max(reach.x0, 0), y0 = std::max(reach.y0, 0);
  const int x1 = std::min(reach.x1, width), y1 = std::min(reach.y1, height);
  const int cell = redrawn.cellSize;
  for (int cy = y0 / cell; cy <= (y1 - 1) / cell; ++cy)
    for (int cx = x0 / cell; cx <= (x1 - 1) / cell; ++cx)
      if (redrawn.flags[static_cast<std::size_t>(cy) * static_cast<std::size_t>(redrawn.cellsX) +
                        static_cast<std::size_t>(cx)] != 0)
        return true;
  return false;
}
}  // namespace

void CoverageMapStore::insert(std::int32_t m) {
  std::size_t i = static_cast<std::size_t>(alphaMaps_[static_cast<std::size_t>(m)].key) & (alphaIndex_.size() - 1);
  while (alphaIndex_[i] >= 0) i = (i + 1) & (alphaIndex_.size() - 1);
  alphaIndex_[i] = m;
}

void CoverageMapStore::popFree() {
  std::pop_heap(freeMaps_.begin(), freeMaps_.end(), longerUnused<FreeMap, FreeMap>);
  freeMaps_.pop_back();
}

void CoverageMapStore::beginPass(int width, int height) {
  ++passes_;
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(64, 2 * alphaMaps_.size() + 2));
  alphaIndex_.resize(capacity);
  std::fill(alphaIndex_.begin(), alphaIndex_.end(), -1);
  freeMaps_.clear();
  // Maps of glyphs not in the last pass stay findable until their storage is taken, that of the
  // glyph gone longest first.
  retained_ = 0;
  for (std::size_t m = 0; m < alphaMaps_.size(); ++m) {
    AlphaMap& map = alphaMaps_[m];
    if (!map.ready) map.lastPass = 0;
    if (map.lastPass != 0) insert(static_cast<std::int32_t>(m));
    if (map.lastPass + 1 != passes_) {
      freeMaps_.push_back(FreeMap{map.lastPass, static_cast<std::int32_t>(m)});
      retained_ += map.values.capacity();
    }
  }
  const std::size_t onScreen = alphaValues_ - std::min(alphaValues_, retained_);
  retainedShare_ =
      std::min({kMaxRetainedValues, kMaxAlphaValues - std::min(kMaxAlphaValues, onScreen),
                kRetainedValuesPerPixel * static_cast<std::size_t>(width) * static_cast<std::size_t>(height)});
  std::make_heap(freeMaps_.begin(), freeMaps_.end(), longerUnused<FreeMap, FreeMap>);
}

std::int32_t CoverageMapStore::former(const std::vector<SetUps>* before, std::size_t d, std::uint32_t from) const {
  // The shape, the atlas and the sampler are the same, or the pass would not compare; the former
  // self had a map, so this one fits one too.
  if (!before || from == 0 || d >= before->size()) return -1;
  const std::vector<SetUps::MapRef>& last = (*before)[d].maps;
  if (from - 1 >= last.size() || last[from - 1].map < 0) return -1;
  const AlphaMap& map = alphaMaps_[static_cast<std::size_t>(last[from - 1].map)];
  return map.generation == last[from - 1].generation && map.lastPass != 0 ? last[from - 1].map : -1;
}

std::int32_t CoverageMapStore::indexed(std::uint64_t key, const PixelRect& reach, const std::array<Plane, 2>& planes,
                                       const SampledImage& atlas) const {
  const std::size_t mask = alphaIndex_.size() - 1;
  for (std::size_t i = key & mask; alphaIndex_[i] >= 0; i = (i + 1) & mask) {
    const AlphaMap& map = alphaMaps_[static_cast<std::size_t>(alphaIndex_[i])];
    if (map.key == key && map.reach.x0 == reach.x0 && map.reach.y0 == reach.y0 && map.reach.x1 == reach.x1 &&
        map.reach.y1 == reach.y1 && map.planes[0].sameBits(planes[0]) && map.planes[1].sameBits(planes[1]) &&
        map.atlas == atlas.contents && map.mode.minFilter == atlas.mode.minFilter &&
        map.mode.magFilter == atlas.mode.magFilter && map.mode.sAddress == atlas.mode.sAddress &&
        map.mode.tAddress == atlas.mode.tAddress)
      return alphaIndex_[i];
  }
  return -1;
}

std::int32_t CoverageMapStore::allocate(std::size_t storage, bool& grown) {
  // The budget counts every map's storage, free ones too, so memory stays within it.
  // Free storage taken this pass by a glyph that came back is not free.
  while (!freeMaps_.empty() && alphaMaps_[static_cast<std::size_t>(freeMaps_.front().map)].lastPass == passes_)
    popFree();
  // A new map while the ones kept stay within their share, else the storage of the one kept longest.
  const bool withinBudget = alphaValues_ + storage <= kMaxAlphaValues;
  if (freeMaps_.empty() && !withinBudget) return -1;  // drawn by the kernel alone
  grown = withinBudget && (freeMaps_.empty() || retained_ + storage <= retainedShare_);
  if (grown) {
    alphaMaps_.emplace_back();
    if (2 * alphaMaps_.size() + 2 > alphaIndex_.size()) {  // keep the index at most half full
      alphaIndex_.resize(2 * alphaIndex_.size());
      std::fill(alphaIndex_.begin(), alphaIndex_.end(), -1);
      for (std::size_t m = 0; m < alphaMaps_.size(); ++m)
        if (alphaMaps_[m].lastPass != 0) insert(static_cast<std::int32_t>(m));  // as at the pass's start
    }
    return static_cast<std::int32_t>(alphaMaps_.size() - 1);
  }
  // Of the few unused longest, the first whose storage fits, so that storage rarely moves.
  FreeMap candidates[4];
  int count = 0;
  while (count < 4 && !freeMaps_.empty()) {
    const FreeMap m = freeMaps_.front();
    popFree();
    if (alphaMaps_[static_cast<std::size_t>(m.map)].lastPass == passes_) continue;  // came back this pass
    candidates[count++] = m;
    if (alphaMaps_[static_cast<std::size_t>(m.map)].values.capacity() >= storage) break;
  }
  const std::size_t reuse =
      count > 0 ? alphaMaps_[static_cast<std::size_t>(candidates[count - 1].map)].values.capacity() : 0;
  const bool fits = count > 0 && alphaValues_ - reuse + std::max(reuse, storage) <= kMaxAlphaValues;
  for (int k = 0; k + (fits ? 1 : 0) < count; ++k) {
    freeMaps_.push_back(candidates[k]);
    std::push_heap(freeMaps_.begin(), freeMaps_.end(), longerUnused<FreeMap, FreeMap>);
  }
  return fits ? candidates[count - 1].map : -1;  // none: drawn by the kernel alone
}

// One loop over the glyphs with a few branches each; its parts are the helpers above.
void CoverageMapStore::find(WorkerPool& workers, std::span<const DrawJob> draws, std::vector<SetUps>& now,
                            const std::vector<SetUps>* before, Redrawn redrawn, int width, int height) {
  for (std::size_t d = 0; d < draws.size(); ++d) now[d].maps.assign(now[d].primitives.size(), SetUps::MapRef{});
  // Passes without glyphs (other targets, full-screen work) leave the maps for the next that has.
  if (std::none_of(draws.begin(), draws.end(), drawsGlyphs)) return;
  beginPass(width, height);
  for (std::size_t d = 0; d < draws.size(); ++d) {
    SetUps& setUps = now[d];
    const DrawJob& draw = draws[d];
    const SampledImage& atlas = draw.textures[0];
    if (!drawsGlyphs(draw)) continue;
    for (std::size_t s = 0; s < setUps.primitives.size(); ++s) {
      const PixelRect& reach = setUps.reach[s];
      const Primitive& p = setUps.primitives[s];
      if (setUps.keys[s] == 0) continue;
      std::int32_t found = former(before, d, setUps.shapeFrom[s]);
      if (found < 0 && !alphaMapFits(draw, p, reach)) continue;
      const bool drawn = reachesRedrawn(reach, redrawn, width, height);  // only those are drawn
      const Anchored here = found < 0 ? anchored(reach, p) : Anchored{};
      const std::uint64_t key = found < 0 ? alphaKey(here, atlas) : 0;
      if (found < 0) found = indexed(key, here.reach, here.planes, atlas);
      if (found >= 0) {
        AlphaMap& map = alphaMaps_[static_cast<std::size_t>(found)];
        if (map.lastPass + 1 < passes_) retained_ -= std::min(retained_, map.values.capacity());  // back on screen
        map.lastPass = passes_;
        setUps.maps[s] = SetUps::MapRef{found, map.generation, map.values.data(), {}};  // inked once ready
      }
      if (!drawn || found >= 0) continue;  // a map not drawn now is kept for when its cells are next redrawn
      const std::size_t values =
          static_cast<std::size_t>(reach.x1 - reach.x0) * static_cast<std::size_t>(reach.y1 - reach.y0) +
          kAlphaMapPadding;
      const std::size_t storage = (values + kAlphaStorageStep - 1) / kAlphaStorageStep * kAlphaStorageStep;
      bool grown = false;
      found = allocate(storage, grown);
      if (found < 0) continue;
      AlphaMap& map = alphaMaps_[static_cast<std::size_t>(found)];
      if (!grown) retained_ -= std::min(retained_, map.values.capacity());
      map.key = key;
      map.reach = here.reach;
      map.planes = here.planes;
      map.atlas = atlas.contents;
      map.mode = atlas.mode;
      alphaValues_ -= map.values.capacity();
      // Storage in whole steps, so that a glyph's map mostly fits the storage of the one before.
      map.values.reserve(storage);
      map.values.resize(values);
      alphaValues_ += map.values.capacity();
      map.ready = false;
      map.lastPass = passes_;
      ++map.generation;
      setUps.maps[s] = SetUps::MapRef{found, map.generation, map.values.data(), {}};  // inked once ready
      insert(found);
      makers_.push_back(Maker{static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s), found});
    }
  }
  auto make = [&](int k) {
    const Maker& maker = makers_[static_cast<std::size_t>(k)];
    AlphaMap& map = alphaMaps_[static_cast<std::size_t>(maker.map)];
    computeGlyphAlphaMap(draws[maker.draw], now[maker.draw].primitives[maker.slot], now[maker.draw].reach[maker.slot],
                         map.values.data());
    map.inked = inkedPart(map.values.data(), map.reach);
    map.ready = true;
  };
  workers.run(static_cast<int>(makers_.size()), IndexTask(make));
  makers_.clear();
  // Every map is ready now, those made here too: each glyph's inked part where it stands.
  for (std::size_t d = 0; d < draws.size(); ++d) {
    SetUps& setUps = now[d];
    for (std::size_t s = 0; s < setUps.maps.size(); ++s) {
      SetUps::MapRef& ref = setUps.maps[s];
      if (ref.map < 0) continue;
      const AlphaMap& map = alphaMaps_[static_cast<std::size_t>(ref.map)];
      const int dx = setUps.reach[s].x0 - map.reach.x0, dy = setUps.reach[s].y0 - map.reach.y0;
      ref.inked = PixelRect{map.inked.x0 + dx, map.inked.y0 + dy, map.inked.x1 + dx, map.inked.y1 + dy};
    }
  }
}

}  // namespace gpu::soft
