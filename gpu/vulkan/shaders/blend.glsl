// What a fragment function returns, as stored into the target. With PROGRAMMABLE_BLEND the
// function blends over the target's current value itself, in 32-bit floats exactly as the
// software device does (no clamp of the source first, one rounding to 8 bits on the store);
// the factors and operations are the pipeline's, as specialisation constants with the
// interface's numeric values. Without it the fixed-function blender does the work.
#ifdef PROGRAMMABLE_BLEND
layout(input_attachment_index = 0, set = 0, binding = 5) uniform subpassInput destination;

layout(constant_id = 0) const int kSourceRGB = 1;
layout(constant_id = 1) const int kSourceAlpha = 1;
layout(constant_id = 2) const int kDestinationRGB = 0;
layout(constant_id = 3) const int kDestinationAlpha = 0;
layout(constant_id = 4) const int kOperationRGB = 0;
layout(constant_id = 5) const int kOperationAlpha = 0;

float blendFactor(int f, float sourceChannel, float sourceAlpha, float destinationChannel, float destinationAlpha) {
    if (f == 0) return 0.0;
    if (f == 1) return 1.0;
    if (f == 2) return sourceChannel;
    if (f == 3) return 1.0 - sourceChannel;
    if (f == 4) return sourceAlpha;
    if (f == 5) return 1.0 - sourceAlpha;
    if (f == 6) return destinationChannel;
    if (f == 7) return 1.0 - destinationChannel;
    if (f == 8) return destinationAlpha;
    return 1.0 - destinationAlpha;
}

float blendOperate(int op, float source, float sourceFactor, float destination, float destinationFactor) {
    if (op == 0) return source * sourceFactor + destination * destinationFactor;
    if (op == 1) return source * sourceFactor - destination * destinationFactor;
    if (op == 2) return destination * destinationFactor - source * sourceFactor;
    if (op == 3) return min(source, destination);
    return max(source, destination);
}

vec4 finish(vec4 src) {
    vec4 dst = subpassLoad(destination);
    vec4 outColor;
    for (int c = 0; c < 3; ++c) {
        outColor[c] = blendOperate(kOperationRGB, src[c], blendFactor(kSourceRGB, src[c], src.a, dst[c], dst.a), dst[c],
                                   blendFactor(kDestinationRGB, src[c], src.a, dst[c], dst.a));
    }
    outColor.a = blendOperate(kOperationAlpha, src.a, blendFactor(kSourceAlpha, src.a, src.a, dst.a, dst.a), dst.a,
                              blendFactor(kDestinationAlpha, src.a, src.a, dst.a, dst.a));
    return outColor;
}
#else
vec4 finish(vec4 color) { return color; }
#endif
