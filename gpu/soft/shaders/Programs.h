#pragma once
// The device's native shader functions: the five functions of the renderer's program, written in
// C++ with its arithmetic in 32-bit floats. A library binds the names its source declares to these.
#include <cstdint>
#include <optional>
#include <string_view>

#include "gpu/common/SourceScan.h"
#include "gpu/soft/pixel/Raster.h"
#include "shaders/ShaderTypes.h"

namespace gpu::soft {

enum class Program : std::uint8_t { VMain, FMain, VPost, FCopy, FPost };
using Stage = gpu::ShaderStage;

struct ProgramInfo {
  Program program;
  std::string_view name;
  Stage stage;
};

inline constexpr ProgramInfo kPrograms[] = {
    {Program::VMain, "v_main", Stage::Vertex},   {Program::FMain, "f_main", Stage::Fragment},
    {Program::VPost, "v_post", Stage::Vertex},   {Program::FCopy, "f_copy", Stage::Fragment},
    {Program::FPost, "f_post", Stage::Fragment},
};

inline std::optional<ProgramInfo> programNamed(std::string_view name) {
  for (const ProgramInfo& info : kPrograms)
    if (info.name == name) return info;
  return std::nullopt;
}

// Varyings a vertex function writes: uv first, then (v_main only) the colour.
inline int varyingCount(Program vertex) { return vertex == Program::VMain ? 6 : 2; }
// Varyings a fragment function reads; it links with a vertex function that writes at least these.
inline int varyingsRead(Program fragment) { return fragment == Program::FMain ? 6 : 2; }

// Viewport transform of a clip-space position (w is 1) onto a target of width x height pixels.
inline ScreenVertex toScreen(float x, float y, float width, float height) {
  ScreenVertex s;
  s.x = (x + 1.0f) * 0.5f * width;
  s.y = (1.0f - y) * 0.5f * height;
  return s;
}

// v_main: the position as given, uv and colour passed through.
inline ScreenVertex runVMain(const Vtx& v, float width, float height) {
  ScreenVertex s = toScreen(v.pos[0], v.pos[1], width, height);
  s.varying = {v.uv[0], v.uv[1], v.color[0], v.color[1], v.color[2], v.color[3]};
  return s;
}

// v_post: one triangle over the whole target from the vertex index alone.
inline ScreenVertex runVPost(std::uint32_t vid, float width, float height) {
  const float px = static_cast<float>((vid << 1) & 2u), py = static_cast<float>(vid & 2u);
  ScreenVertex s = toScreen(px * 2.0f - 1.0f, py * 2.0f - 1.0f, width, height);
  s.varying[0] = px;
  s.varying[1] = 1.0f - py;
  return s;
}

}  // namespace gpu::soft
