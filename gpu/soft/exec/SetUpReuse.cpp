#include "gpu/soft/exec/SetUpReuse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "gpu/soft/shaders/GlyphKernel.h"
#include "gpu/soft/shaders/Programs.h"

namespace gpu::soft {
namespace {
// Triangle pairs set up per task: enough work to amortise the hand-out, small enough to balance.
constexpr std::size_t kPairsPerTask = 128;

std::uint64_t pairHash(const Vtx* v, std::size_t bytes) {
  std::uint64_t h = 0x243F6A8885A308D3ull;
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(v) + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  return h ^ (h >> 31);
}
static_assert(sizeof(Vtx) % 8 == 0, "vertex bytes hash in words");

// Positions and uv, the bytes before the colour.
constexpr std::size_t kShapeBytes = offsetof(Vtx, color);
static_assert(kShapeBytes % 8 == 0 && offsetof(Vtx, pos) == 0 && offsetof(Vtx, uv) < kShapeBytes, "shape bytes lead");
std::uint64_t shapeHash(const Vtx* v, std::size_t count) {
  std::uint64_t h = 0x13198A2E03707344ull;
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t i = 0; i < kShapeBytes; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, reinterpret_cast<const unsigned char*>(v + k) + i, 8);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    }
  return h ^ (h >> 31);
}
bool sameShape(const Vtx* a, const Vtx* b, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    if (std::memcmp(a + k, b + k, kShapeBytes) != 0) return false;
  return true;
}
// Whether every vertex has the first one's colour, bit for bit, and it is finite.
bool oneFiniteColour(const Vtx* v, std::size_t count) {
  for (float c : v[0].color)
    if (!std::isfinite(c)) return false;
  for (std::size_t k = 1; k < count; ++k)
    if (std::memcmp(v[k].color, v[0].color, sizeof v[0].color) != 0) return false;
  return true;
}
}  // namespace

void SetUpReuse::prepare(WorkerPool& workers, const DrawJob& draw, int width, int height, SetUps& out, bool withReach,
                         const SetUps* last, bool keepVertices) {
  const std::size_t triangles = draw.count / 3;
  const std::size_t vertexCount = triangles * 3;
  vertices_.resize(vertexCount);
  out.primitives.resize(triangles);
  out.keys.resize(triangles);
  out.reach.resize(triangles);
  out.from.assign(triangles, 0u);
  out.shapeFrom.assign(triangles, 0u);
  const std::size_t pairs = (triangles + 1) / 2;
  // The set-up is a function of the vertex bytes, the program and the target's size, the reach a
  // function of the set-up and the draw state; the caller vouches for all but the bytes.
  const bool fromVertices = keepVertices && draw.vertex == Program::VMain && draw.vertices != nullptr;
  if (!fromVertices || (last && last->pairHashes.empty())) last = nullptr;
  out.vertexBytes.resize(fromVertices ? vertexCount : 0);
  out.pairHashes.resize(fromVertices ? pairs : 0);
  out.shapeHashes.resize(fromVertices ? pairs : 0);
  if (last) indexLast(*last);
  const Job job{draw,
                out,
                last,
                width,
                height,
                varyingCount(draw.vertex),
                triangles,
                vertexCount,
                pairs,
                last ? last->primitives.size() : 0,
                last ? pairTable_.size() - 1 : 0,
                fromVertices,
                withReach};
  auto setUp = [&](int task) {
    const std::size_t p0 = static_cast<std::size_t>(task) * kPairsPerTask;
    setUpPairs(job, p0, std::min(pairs, p0 + kPairsPerTask));
  };
  workers.run(static_cast<int>((pairs + kPairsPerTask - 1) / kPairsPerTask), IndexTask(setUp));
}

void SetUpReuse::indexLast(const SetUps& last) {
  const std::size_t lastPairs = last.pairHashes.size();
  pairTable_.assign(std::bit_ceil(std::max<std::size_t>(64, 2 * lastPairs)), 0u);
  shapeTable_.assign(pairTable_.size(), 0u);
  const std::size_t mask = pairTable_.size() - 1;
  for (std::size_t q = 0; q < lastPairs; ++q) {
    std::size_t i = static_cast<std::size_t>(last.pairHashes[q]) & mask;
    while (pairTable_[i] != 0) i = (i + 1) & mask;
    pairTable_[i] = static_cast<std::uint32_t>(q + 1);
    i = static_cast<std::size_t>(last.shapeHashes[q]) & mask;
    while (shapeTable_[i] != 0) i = (i + 1) & mask;
    shapeTable_[i] = static_cast<std::uint32_t>(q + 1);
  }
}

void SetUpReuse::setUpPairs(const Job& job, std::size_t p0, std::size_t p1) {
  if (job.fromVertices) {
    const std::size_t v1 = std::min(job.vertexCount, p1 * 6);
    std::memcpy(job.out.vertexBytes.data() + p0 * 6, job.draw.vertices + job.draw.first + p0 * 6,
                (v1 - p0 * 6) * sizeof(Vtx));
  }
  // The rain draws its glyphs in much the same order every frame, so a pair's former self is
  // most often the one after the last pair's: tried first, before the hash tables.
  std::size_t guess = p0;
  for (std::size_t pair = p0; pair < p1; ++pair)
    if (!job.fromVertices || !takeFromLast(job, pair, guess)) setUpFresh(job, pair);
}

bool SetUpReuse::takeFromLast(const Job& job, std::size_t pair, std::size_t& guess) const {
  const std::size_t t0 = pair * 2;
  const bool two = t0 + 1 < job.triangles;
  const std::size_t count = two ? 6 : 3;
  const std::size_t bytes = count * sizeof(Vtx);
  const Vtx* mine = job.draw.vertices + job.draw.first + t0 * 3;
  const SetUps* last = job.last;
  // The same bytes in a pair of as many triangles (so merged alike): its set-ups as they are.
  auto sameBytes = [&](std::size_t q) {
    const std::size_t u0 = 2 * q;
    return two == (u0 + 1 < job.lastTriangles) && std::memcmp(last->vertexBytes.data() + 3 * u0, mine, bytes) == 0;
  };
  // A glyph whose colour alone changed, both halves merged into a rectangle (or one triangle
  // alone) of one colour then too.
  const bool recolourable = last && oneFiniteColour(mine, count);
  auto sameShapeAsOne = [&](std::size_t q) {
    const std::size_t u0 = 2 * q;
    if (two != (u0 + 1 < job.lastTriangles) || !sameShape(last->vertexBytes.data() + 3 * u0, mine, count)) return false;
    return constantColour(last->primitives[u0]) && (!two || last->primitives[u0 + 1].kind == Primitive::Kind::None);
  };
  if (last && guess < last->pairHashes.size()) {
    if (sameBytes(guess)) {
      takeWhole(job, pair, guess);
      return ++guess, true;
    }
    if (recolourable && sameShapeAsOne(guess)) {
      recolour(job, pair, guess, pairHash(mine, bytes));
      return ++guess, true;
    }
  }
  const std::uint64_t hash = pairHash(mine, bytes);
  job.out.pairHashes[pair] = hash;
  const std::size_t mask = job.tableMask;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask; last && pairTable_[i] != 0; i = (i + 1) & mask) {
    const std::size_t q = pairTable_[i] - 1;
    if (last->pairHashes[q] != hash || !sameBytes(q)) continue;
    takeWhole(job, pair, q);
    guess = q + 1;
    return true;
  }
  const std::uint64_t shape = shapeHash(mine, count);
  job.out.shapeHashes[pair] = shape;
  for (std::size_t i = static_cast<std::size_t>(shape) & mask; recolourable && shapeTable_[i] != 0;
       i = (i + 1) & mask) {
    const std::size_t q = shapeTable_[i] - 1;
    if (last->shapeHashes[q] != shape || !sameShapeAsOne(q)) continue;
    recolour(job, pair, q, hash);
    guess = q + 1;
    return true;
  }
  return false;
}

void SetUpReuse::takeWhole(const Job& job, std::size_t pair, std::size_t q) const {
  const std::size_t t0 = pair * 2, u0 = 2 * q;
  const SetUps& last = *job.last;
  SetUps& out = job.out;
  for (std::size_t k = 0; k < (t0 + 1 < job.triangles ? 2u : 1u); ++k) {
    out.primitives[t0 + k] = last.primitives[u0 + k];
    out.keys[t0 + k] = last.keys[u0 + k];
    out.reach[t0 + k] = last.reach[u0 + k];
    out.from[t0 + k] = static_cast<std::uint32_t>(u0 + k + 1);
    out.shapeFrom[t0 + k] = static_cast<std::uint32_t>(u0 + k + 1);
  }
  out.pairHashes[pair] = last.pairHashes[q];  // the same bytes, so the same hashes
  out.shapeHashes[pair] = last.shapeHashes[q];
}

// The set-ups with the new colour's constant planes, the bits a set-up from scratch gives (a
// colour the same at every vertex makes planes of kind Constant with that base), its reach (which
// the colour does not change) and a new key; not taken whole, so the cells it covers are compared
// as any change.
void SetUpReuse::recolour(const Job& job, std::size_t pair, std::size_t q, std::uint64_t hash) const {
  const std::size_t t0 = pair * 2, u0 = 2 * q;
  const SetUps& last = *job.last;
  SetUps& out = job.out;
  const Vtx* mine = job.draw.vertices + job.draw.first + t0 * 3;
  for (std::size_t k = 0; k < (t0 + 1 < job.triangles ? 2u : 1u); ++k) {
    Primitive& p = out.primitives[t0 + k];
    p = last.primitives[u0 + k];
    if (p.kind != Primitive::Kind::None)
      for (int n = 2; n < 6; ++n)
        p.planes[static_cast<std::size_t>(n)] = Plane{.kind = Plane::Kind::Constant, .base = mine[0].color[n - 2]};
    out.keys[t0 + k] = setUpKey(p, job.width, job.height);
    out.reach[t0 + k] = last.reach[u0 + k];
    out.shapeFrom[t0 + k] = static_cast<std::uint32_t>(u0 + k + 1);
  }
  out.pairHashes[pair] = hash;
  out.shapeHashes[pair] = last.shapeHashes[q];  // the same shape
}

void SetUpReuse::setUpFresh(const Job& job, std::size_t pair) {
  const std::size_t t0 = pair * 2, v0 = t0 * 3;
  const bool two = t0 + 1 < job.triangles;
  const DrawJob& draw = job.draw;
  SetUps& out = job.out;
  const float w = static_cast<float>(job.width), h = static_cast<float>(job.height);
  ScreenVertex* v = &vertices_[v0];
  for (std::size_t k = 0; k < (two ? 6u : 3u); ++k) {
    const std::size_t index = draw.first + v0 + k;
    v[k] = draw.vertex == Program::VMain ? runVMain(draw.vertices[index], w, h)
                                         : runVPost(static_cast<std::uint32_t>(index), w, h);
  }
  Primitive& first = out.primitives[t0];
  first = setUpTriangle(v[0], v[1], v[2], job.varyings);
  if (two) {
    Primitive& second = out.primitives[t0 + 1];
    second = setUpTriangle(v[3], v[4], v[5], job.varyings);
    Primitive rect = mergeRectangle(first, second, job.varyings);
    if (rect.kind == Primitive::Kind::Rectangle) {
      first = rect;
      second.kind = Primitive::Kind::None;
    }
    out.keys[t0 + 1] = setUpKey(second, job.width, job.height);
    if (job.withReach) out.reach[t0 + 1] = glyphReach(draw, second);
  }
  out.keys[t0] = setUpKey(first, job.width, job.height);
  if (job.withReach) out.reach[t0] = glyphReach(draw, first);
}

}  // namespace gpu::soft
