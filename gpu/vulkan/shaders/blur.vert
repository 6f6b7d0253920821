#version 450
// The full-screen triangle of the blur's two halves, which read texels by their pixel position.
void main() {
    uint vid = uint(gl_VertexIndex);
    vec2 p = vec2((vid << 1) & 2u, vid & 2u);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
