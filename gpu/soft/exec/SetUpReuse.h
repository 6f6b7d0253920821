#pragma once
// Vertex shading and triangle set-up for one draw of a tiled pass, in parallel, reusing the last
// pass's work where it can: a pair of triangles with the same vertex bytes as one of the last
// pass's takes its set-ups, keys and reach as they are; a glyph whose colour alone changed takes
// its former self's set-ups with the new colour. Pairs are merged into rectangles where they make one.
#include <cstdint>
#include <vector>

#include "gpu/soft/exec/SetUps.h"
#include "gpu/soft/sched/WorkerPool.h"

namespace gpu::soft {

class SetUpReuse {
 public:
  // Sets up `draw` for a `width` x `height` target into `out`. `withReach`: find each set-up's
  // reach too. `last` (not owned, may be null): the last pass's set-ups of this draw under the same
  // draw state and target, whose pairs a pair with the same vertex bytes takes. `keepVertices`:
  // record the vertex bytes for the next pass.
  void prepare(WorkerPool& workers, const DrawJob& draw, int width, int height, SetUps& out, bool withReach,
               const SetUps* last, bool keepVertices);

 private:
  // One draw's set-up as it runs, shared by its tasks.
  struct Job {
    const DrawJob& draw;  // Not owned: the caller's, through the call
    SetUps& out;          // Not owned: the caller's, filled by the tasks
    const SetUps* last;   // Not owned: null where no pair can be taken
    int width, height, varyings;
    std::size_t triangles, vertexCount, pairs, lastTriangles, tableMask;
    bool fromVertices, withReach;
  };
  void indexLast(const SetUps& last);
  void setUpPairs(const Job& job, std::size_t p0, std::size_t p1);
  // Takes the pair's set-ups from the last pass's where its bytes or shape match one there;
  // `guess`: the last pass's pair tried first, moved past the one taken.
  bool takeFromLast(const Job& job, std::size_t pair, std::size_t& guess) const;
  void takeWhole(const Job& job, std::size_t pair, std::size_t q) const;
  void recolour(const Job& job, std::size_t pair, std::size_t q, std::uint64_t hash) const;
  void setUpFresh(const Job& job, std::size_t pair);

  std::vector<ScreenVertex> vertices_;     // one draw's at a time, reused
  std::vector<std::uint32_t> pairTable_;   // 1 + the last pass's pairs by their vertex hash; 0: empty
  std::vector<std::uint32_t> shapeTable_;  // the same by their shape hash
};

}  // namespace gpu::soft
