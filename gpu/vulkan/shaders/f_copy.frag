#version 450
#extension GL_GOOGLE_include_directive : require
// f_copy: the source resampled through the bound sampler.
layout(set = 0, binding = 1) uniform texture2D src;
layout(set = 0, binding = 3) uniform sampler s;

#include "sample.glsl"
#include "blend.glsl"

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

// Added before the store, as the software device does: 1/1024 of a step, so that the quarter-size
// copy's four-texel means, exact halves that each device's coordinates put a hair above or below,
// round up on both.
const float kTieBias = 1.0 / (1024.0 * 255.0);

void main() {
    // Rounded here as the software device rounds (half up), so the store converts exactly; left
    // to the store's conversion, values near a half land on either side.
    outColor = floor(clamp(finish(sample_(src, s, uv) + kTieBias), 0.0, 1.0) * 255.0 + 0.5) / 255.0;
}
