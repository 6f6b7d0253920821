#version 450
#extension GL_GOOGLE_include_directive : require
// f_main: the atlas is a coverage mask; the colour comes from the vertex.
layout(set = 0, binding = 1) uniform texture2D atlas;
layout(set = 0, binding = 3) uniform sampler s;

#include "sample.glsl"
#include "blend.glsl"

layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 outColor;

void main() {
    float a = sample_(atlas, s, uv).a;
    outColor = finish(vec4(color.rgb, a * color.a));
}
