#include "shaders/ShaderSource.h"

// Metal Shading Language. The records match Vtx and PostU in ShaderTypes.h byte for byte.
const char* const kShaderSource = R"MSL(
#include <metal_stdlib>
using namespace metal;

struct Vtx {
    float2 pos;
    float2 uv;
    float4 color;
};

struct VOut {
    float4 position [[position]];
    float2 uv;
    float4 color;
};

vertex VOut v_main(uint vid [[vertex_id]], const device Vtx* verts [[buffer(0)]]) {
    VOut out;
    out.position = float4(verts[vid].pos, 0.0, 1.0);
    out.uv = verts[vid].uv;
    out.color = verts[vid].color;
    return out;
}

fragment float4 f_main(VOut in [[stage_in]], texture2d<float> atlas [[texture(0)]], sampler s [[sampler(0)]]) {
    float a = atlas.sample(s, in.uv).a;
    return float4(in.color.rgb, a * in.color.a);
}

struct PostV {
    float4 position [[position]];
    float2 uv;
};

vertex PostV v_post(uint vid [[vertex_id]]) {
    float2 p = float2((vid << 1) & 2, vid & 2);
    PostV out;
    out.position = float4(p * 2.0 - 1.0, 0.0, 1.0);
    out.uv = float2(p.x, 1.0 - p.y);
    return out;
}

fragment float4 f_copy(PostV in [[stage_in]], texture2d<float> src [[texture(0)]], sampler s [[sampler(0)]]) {
    return src.sample(s, in.uv);
}

struct PostU {
    float2 res;
    float time;
    float bloom;
    float scan;
    float vignette;
    float flicker;
    float pad;
};

fragment float4 f_post(PostV in [[stage_in]],
                       texture2d<float> scene [[texture(0)]],
                       texture2d<float> bloomTex [[texture(1)]],
                       constant PostU& u [[buffer(0)]],
                       sampler s [[sampler(0)]]) {
    float3 col = scene.sample(s, in.uv).rgb;
    if (u.bloom > 0.0) {
        col += u.bloom * bloomTex.sample(s, in.uv).rgb;
    }
    if (u.scan > 0.0) {
        float sl = 0.5 + 0.5 * cos(in.uv.y * u.res.y * 2.0);
        col *= 1.0 - u.scan * (1.0 - sl);
    }
    if (u.vignette > 0.0) {
        float2 d = in.uv - float2(0.5, 0.5);
        col *= clamp(1.0 - u.vignette * dot(d, d) * 2.2, 0.0, 1.0);
    }
    if (u.flicker > 0.0) {
        float fl = fract(sin(u.time * 12.9898) * 43758.5453);
        col *= 1.0 - u.flicker * fl;
    }
    return float4(col, 1.0);
}
)MSL";
