#version 450
// Vertical half of the separable Gaussian blur, from the float rows into the destination; a row
// outside adds the edge row or nothing.
layout(std430, set = 0, binding = 0) readonly buffer Weights { float unorm[256]; float w[]; };
layout(set = 0, binding = 1) uniform texture2D rows;
layout(set = 0, binding = 3) uniform sampler s;
layout(std430, set = 0, binding = 4) readonly buffer Blur { int radius; int clampEdges; } p;

layout(location = 0) out vec4 outColor;

vec4 at(ivec2 c, int height) {
    if (c.y < 0 || c.y >= height) {
        if (p.clampEdges == 0) return vec4(0.0);
        c.y = clamp(c.y, 0, height - 1);
    }
    return texelFetch(sampler2D(rows, s), c, 0);
}

void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    int height = textureSize(sampler2D(rows, s), 0).y;
    precise vec4 acc = w[0] * at(c, height);
    for (int k = 1; k <= p.radius; ++k) {
        acc += w[k] * (at(c - ivec2(0, k), height) + at(c + ivec2(0, k), height));
    }
    // Rounded here as the software device rounds (half up), so the store converts exactly.
    outColor = floor(clamp(acc, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
}
