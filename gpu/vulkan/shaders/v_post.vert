#version 450
// v_post: one triangle over the whole target from the vertex index alone.
layout(location = 0) out vec2 outUv;

void main() {
    uint vid = uint(gl_VertexIndex);
    vec2 p = vec2((vid << 1) & 2u, vid & 2u);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    outUv = vec2(p.x, 1.0 - p.y);
}
