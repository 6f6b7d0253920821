#pragma once
// One draw as the executing code sees it: programs, vertices, bound textures, uniforms and blend.
#include <array>
#include <cstddef>

#include "gpu/soft/pixel/Blend.h"
#include "gpu/soft/pixel/Sampling.h"
#include "gpu/soft/shaders/Programs.h"
#include "shaders/ShaderTypes.h"

namespace gpu::soft {

struct DrawJob {
  Program vertex = Program::VPost;
  Program fragment = Program::FCopy;
  const Vtx* vertices = nullptr;           // Not owned: the recorded buffer outlives the draw; v_main only.
  std::size_t first = 0;                   // vertex start
  std::size_t count = 0;                   // vertices
  std::array<SampledImage, 2> textures{};  // fragment textures 0 and 1; image.data is null when unbound
  PostU uniforms{};                        // fragment bytes 0 (f_post)
  BlendState blend;
};

// Widest run of pixels shaded at once, the width of a tile; and the height of a tile.
inline constexpr int kMaxSpan = 256;
inline constexpr int kMaxRows = 128;

}  // namespace gpu::soft
