#version 450
#extension GL_GOOGLE_include_directive : require
// f_copy: the source resampled through the bound sampler.
layout(set = 0, binding = 1) uniform texture2D src;
layout(set = 0, binding = 3) uniform sampler s;

#include "sample.glsl"
#include "blend.glsl"

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

void main() {
    // Rounded here as the software device rounds (half up), so the store converts exactly; left
    // to the store's conversion, values near a half land on either side.
    outColor = floor(clamp(finish(sample_(src, s, uv)), 0.0, 1.0) * 255.0 + 0.5) / 255.0;
}
