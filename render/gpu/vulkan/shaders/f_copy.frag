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
    outColor = finish(sample_(src, s, uv));
}
