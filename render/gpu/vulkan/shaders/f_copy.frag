#version 450
// f_copy: the source resampled through the bound sampler.
layout(set = 0, binding = 1) uniform texture2D src;
layout(set = 0, binding = 3) uniform sampler s;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

void main() {
    outColor = texture(sampler2D(src, s), uv);
}
