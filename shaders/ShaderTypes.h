#pragma once
// Records shared with the shader program: eight 32-bit floats each, packed back to back.

struct Vtx {
  float pos[2];    // normalised device coordinates, y up
  float uv[2];     // atlas coordinates, v down
  float color[4];  // red, green, blue, alpha
};
static_assert(sizeof(Vtx) == 32, "Vtx is 32 bytes on both sides");

struct PostU {
  float res[2];  // frame width and height in pixels
  float time;    // seconds since the renderer was created
  float bloom;
  float scan;
  float vignette;
  float flicker;
  float pad;  // not read by the shader
};
static_assert(sizeof(PostU) == 32, "PostU is 32 bytes on both sides");
