#pragma once
// Four-lane float and integer vectors (SSE2 on x86-64, plain code elsewhere) with the device's
// two conversions between 8-bit unorm and float. Each lane computes exactly what the scalar
// expression computes: IEEE single precision, no fused operations.
#include <cstdint>
#include <cstring>

namespace gpu::soft::simd {

typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
// Integer lanes for the fixed-point kernels, in 64-, 128- and 256-bit vectors.
typedef std::uint8_t U8x8 __attribute__((vector_size(8)));
typedef std::uint8_t U8x16 __attribute__((vector_size(16)));
typedef char I8x16 __attribute__((vector_size(16)));
typedef std::uint16_t U16x8 __attribute__((vector_size(16)));
typedef std::uint16_t U16x16 __attribute__((vector_size(32)));
typedef short I16x8 __attribute__((vector_size(16)));
typedef short I16x16 __attribute__((vector_size(32)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));

inline F4 splat(float v) { return F4{v, v, v, v}; }
inline F4 load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
inline I4 loadPixels(const std::uint32_t* p) {
  I4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storePixels(std::uint32_t* p, I4 v) { std::memcpy(p, &v, sizeof v); }

// byte / 255 rounded to float, exactly: b * hi is exact (8 + 16 significant bits) and hi + lo
// is 1/255 to 40 bits, so the one rounding of the sum lands where b / 255.0f does, for every b.
inline constexpr float kInv255High = 0x1.01p-8f;
inline constexpr float kInv255Low = 0x1.010102p-24f;
inline F4 unormToFloat(I4 bytes) {
  const F4 f = __builtin_convertvector(bytes, F4);
  return f * kInv255High + f * kInv255Low;
}
// Channel `shift` / 8 of four packed texels.
inline F4 channel(I4 texels, int shift) { return unormToFloat((texels >> shift) & 255); }

// v > lo ? v : lo, and v < hi ? v : hi; a NaN in v yields the bound. (maxps and minps are
// exactly these selections.)
inline F4 atLeast(F4 v, F4 lo) {
#ifdef __SSE__
  return __builtin_ia32_maxps(v, lo);
#else
  return v > lo ? v : lo;
#endif
}
inline F4 atMost(F4 v, F4 hi) {
#ifdef __SSE__
  return __builtin_ia32_minps(v, hi);
#else
  return v < hi ? v : hi;
#endif
}

// Whether every lane of a comparison result is set.
inline bool allSet(I4 mask) {
#ifdef __SSE__
  return __builtin_ia32_movmskps(reinterpret_cast<F4>(mask)) == 0xF;
#else
  return mask[0] & mask[1] & mask[2] & mask[3];
#endif
}

// Clamped to [0, 1] (NaN to 0), times 255, plus a half, truncated: floatToUnorm lane by lane.
inline I4 floatToUnorm(F4 v) {
  const F4 clamped = atMost(atLeast(v, splat(0.0f)), splat(1.0f));
  return __builtin_convertvector(clamped * 255.0f + 0.5f, I4);
}

}  // namespace gpu::soft::simd
