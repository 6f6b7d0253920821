#version 450
// v_main: the position as given (device coordinates), uv and colour passed through.
struct Vtx {
    vec2 pos;
    vec2 uv;
    vec4 color;
};

layout(std430, set = 0, binding = 0) readonly buffer Verts { Vtx verts[]; };

layout(location = 0) out vec2 outUv;
layout(location = 1) out vec4 outColor;

void main() {
    uint vid = uint(gl_VertexIndex);
    gl_Position = vec4(verts[vid].pos, 0.0, 1.0);
    outUv = verts[vid].uv;
    outColor = verts[vid].color;
}
