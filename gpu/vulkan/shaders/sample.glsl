// Texture sampling through the bound sampler's mode, in 32-bit floats exactly as the software
// device samples: texel centres at (i + 0.5) / size, linear weights as floats rather than the
// fixed-point fractions a GPU's filtering unit uses, address modes applied to texel indices.
// `sample_(t, s, uv)` stands for the program's `t.sample(s, uv)`.

// The bound sampler's mode: min filter, mag filter, s and t address modes (the interface's values).
// A storage buffer: branches on uniforms can make a driver compile the shader anew per draw.
layout(std430, set = 0, binding = 4) readonly buffer SamplerMode { ivec4 mode; } samplerMode;

const int kNearest = 0;
const int kClampToEdge = 0;
const int kMirrorClampToEdge = 1;
const int kRepeat = 2;
const int kMirrorRepeat = 3;

int addressTexel(int i, int size, int mode) {
    if (mode == kRepeat) {
        int m = i % size;
        return m < 0 ? m + size : m;
    }
    if (mode == kMirrorRepeat) {
        int period = 2 * size;
        int m = i % period;
        if (m < 0) m += period;
        return m < size ? m : period - 1 - m;
    }
    if (mode == kMirrorClampToEdge) {
        int m = i < 0 ? -1 - i : i;
        return m < size ? m : size - 1;
    }
    return clamp(i, 0, size - 1);
}

// Coordinates far outside the texture (or NaN) pinned to a range that converts to int safely.
float pinCoordinate(float t) { return t > -1.0e8 ? (t < 1.0e8 ? t : 1.0e8) : -1.0e8; }

vec4 sample_(texture2D t, sampler s, vec2 uv) {
    ivec2 size = textureSize(sampler2D(t, s), 0);
    ivec4 m = samplerMode.mode;
    int chosen = m.x;
    if (m.x != m.y) {
        // Minification when one pixel step covers more than one texel.
        vec2 dx = dFdx(uv) * vec2(size), dy = dFdy(uv) * vec2(size);
        chosen = max(dot(dx, dx), dot(dy, dy)) > 1.0 ? m.x : m.y;
    }
    if (chosen == kNearest) {
        int i = int(floor(pinCoordinate(uv.x * float(size.x))));
        int j = int(floor(pinCoordinate(uv.y * float(size.y))));
        return texelFetch(sampler2D(t, s), ivec2(addressTexel(i, size.x, m.z), addressTexel(j, size.y, m.w)), 0);
    }
    float tx = pinCoordinate(uv.x * float(size.x) - 0.5);
    float ty = pinCoordinate(uv.y * float(size.y) - 0.5);
    int i = int(floor(tx)), j = int(floor(ty));
    float wx = tx - float(i), wy = ty - float(j);
    int x0 = addressTexel(i, size.x, m.z), x1 = addressTexel(i + 1, size.x, m.z);
    int y0 = addressTexel(j, size.y, m.w), y1 = addressTexel(j + 1, size.y, m.w);
    vec4 upper = texelFetch(sampler2D(t, s), ivec2(x0, y0), 0) * (1.0 - wx) + texelFetch(sampler2D(t, s), ivec2(x1, y0), 0) * wx;
    vec4 lower = texelFetch(sampler2D(t, s), ivec2(x0, y1), 0) * (1.0 - wx) + texelFetch(sampler2D(t, s), ivec2(x1, y1), 0) * wx;
    return upper * (1.0 - wy) + lower * wy;
}
