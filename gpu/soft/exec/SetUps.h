#pragma once
// One draw's set-ups as the fast tiled executor keeps them from pass to pass, shared by the parts
// that fill them (set-up reuse, change tracking, the coverage-map store) and the tiles that read them.
#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/soft/pixel/Raster.h"
#include "gpu/soft/shaders/Draw.h"

namespace gpu::soft {

// Slot 2k and 2k + 1 for the triangles of pair k, each with its key (a hash of the set-up, 0 when
// it touches no pixel of the target) and the pixels it may change (its bounds, or less for a glyph
// over transparent texels).
struct SetUps {
  std::vector<Primitive> primitives;
  std::vector<std::uint64_t> keys;
  std::vector<PixelRect> reach;
  // Per slot, 1 + the last pass's slot this set-up was taken from whole; 0: set up now.
  std::vector<std::uint32_t> from;
  // v_main draws in a pass that may be compared: the vertex bytes from the draw's first, and a
  // hash of each pair's, by which the next pass finds pairs it can take the set-ups of.
  std::vector<Vtx> vertexBytes;
  std::vector<std::uint64_t> pairHashes;
  // And of each pair's positions and uv alone: a pair that only changed its one colour takes
  // the set-ups of its former self with the new colour.
  std::vector<std::uint64_t> shapeHashes;
  // Per slot, 1 + the last pass's slot of the same shape (taken whole or recoloured), whose
  // coverage map this one draws from if that map is still the one it was; 0: none.
  std::vector<std::uint32_t> shapeFrom;
  // Per slot, the coverage map it drew from or kept this pass: the values the tiles draw from
  // (not owned: the store's, in place through the pass; read in slot order rather than from the
  // maps' records, which lie all over the store), and for the next pass which map it was.
  struct MapRef {
    std::int32_t map = -1;
    std::uint32_t generation = 0;
    const std::uint16_t* values = nullptr;
    PixelRect inked;  // the pixels of the reach whose values are not all zero, where the glyph draws
  };
  std::vector<MapRef> maps;

  // The pixels slot `s` may change: where its map is not zero, or (drawn without one) its reach.
  // A glyph leaves every other pixel as it was (a blend of alpha 0 keeps the bytes).
  PixelRect drawn(std::size_t s) const { return maps[s].values ? maps[s].inked : reach[s]; }
};

// Whether planes 2 to 5 (the colour) are finite constants, as a glyph's reach asks.
inline bool constantColour(const Primitive& p) {
  for (std::size_t n = 2; n < p.planes.size(); ++n)
    if (p.planes[n].kind != Plane::Kind::Constant || !std::isfinite(p.planes[n].base)) return false;
  return true;
}

}  // namespace gpu::soft
