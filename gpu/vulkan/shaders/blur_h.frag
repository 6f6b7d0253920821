#version 450
// Horizontal half of the separable Gaussian blur, into a float target: w0 * centre + the sum over
// k of wk * (left k + right k); reads outside the row take the edge texel or zero.
// byte / 255 for every byte, correctly rounded as the software device converts (a GPU's own
// conversion may be an ulp off), then the kernel's weights.
layout(std430, set = 0, binding = 0) readonly buffer Weights { float unorm[256]; float w[]; };
layout(set = 0, binding = 1) uniform texture2D src;
layout(set = 0, binding = 3) uniform sampler s;
layout(std430, set = 0, binding = 4) readonly buffer Blur { int radius; int clampEdges; } p;

layout(location = 0) out vec4 outColor;

vec4 at(ivec2 c, int width) {
    if (c.x < 0 || c.x >= width) {
        if (p.clampEdges == 0) return vec4(0.0);
        c.x = clamp(c.x, 0, width - 1);
    }
    vec4 t = texelFetch(sampler2D(src, s), c, 0);
    return vec4(unorm[int(t.r * 255.0 + 0.5)], unorm[int(t.g * 255.0 + 0.5)], unorm[int(t.b * 255.0 + 0.5)],
                unorm[int(t.a * 255.0 + 0.5)]);
}

void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    int width = textureSize(sampler2D(src, s), 0).x;
    precise vec4 acc = w[0] * at(c, width);
    for (int k = 1; k <= p.radius; ++k) {
        acc += w[k] * (at(c - ivec2(k, 0), width) + at(c + ivec2(k, 0), width));
    }
    outColor = acc;
}
