#version 450
// f_main: the atlas is a coverage mask; the colour comes from the vertex.
layout(set = 0, binding = 1) uniform texture2D atlas;
layout(set = 0, binding = 3) uniform sampler s;

layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 outColor;

void main() {
    float a = texture(sampler2D(atlas, s), uv).a;
    outColor = vec4(color.rgb, a * color.a);
}
