#version 450
#extension GL_GOOGLE_include_directive : require
// f_post: scene plus bloom, then scanlines, vignette and flicker, each off at 0.
layout(set = 0, binding = 1) uniform texture2D scene;
layout(set = 0, binding = 2) uniform texture2D bloomTex;
layout(set = 0, binding = 3) uniform sampler s;

#include "sample.glsl"
#include "blend.glsl"

// Passed by value with the draw, as the 32 bytes of the CPU's PostU.
layout(push_constant) uniform PostU {
    vec2 res;
    float time;
    float bloom;
    float scan;
    float vignette;
    float flicker;
    float pad;
} u;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

// Every term is computed and an effect that is off weighs zero (selects, not branches): a driver
// may compile a shader anew whenever the push constants its branches read are pushed. A zero
// weight gives the same bytes as skipping the term: x + 0 * y and x * (1 - 0 * y) are x.
void main() {
    vec3 col = sample_(scene, s, uv).rgb;
    float bloom = u.bloom > 0.0 ? u.bloom : 0.0;
    col += bloom * sample_(bloomTex, s, uv).rgb;
    float scan = u.scan > 0.0 ? u.scan : 0.0;
    float sl = 0.5 + 0.5 * cos(uv.y * u.res.y * 2.0);
    col *= 1.0 - scan * (1.0 - sl);
    float vignette = u.vignette > 0.0 ? u.vignette : 0.0;
    vec2 d = uv - vec2(0.5, 0.5);
    col *= clamp(1.0 - vignette * dot(d, d) * 2.2, 0.0, 1.0);
    float flicker = u.flicker > 0.0 ? u.flicker : 0.0;
    float fl = fract(sin(u.time * 12.9898) * 43758.5453);
    col *= 1.0 - flicker * fl;
    outColor = finish(vec4(col, 1.0));
}
