#pragma once
#include <type_traits>

// The instruction set the fast kernels run on, chosen once at run time so that one binary runs on
// any x86-64 and uses AVX2 where the CPU has it. A kernel's entry wraps its body in dispatch(),
// the one place a path is chosen, which compiles it twice: as built (SSE2 on x86-64) and for
// AVX2, each copy with everything it calls in its own file inlined. The AVX2 copy has no FMA, so
// every float operation rounds as in the baseline copy and both give the same bits. Other
// architectures have the one plain path.
namespace gpu::soft::simd {

enum class Path { Baseline, Avx2 };

// The widest path this CPU runs.
Path bestPath();
// The path the kernels take: bestPath(), or Baseline when GLYPHFALL_SIMD=baseline was in the
// environment at the first call.
Path activePath();
// For tests and benchmarks: the path from now on, limited to what the CPU runs.
void setActivePath(Path path);

// Code between these two is compiled for AVX2: the wide copies of kernels' helpers, which only
// code inside dispatch()'s AVX2 copy calls. A region, not an attribute per function, so that a
// body written once (an .inc included in each path's namespace) needs no marking of its own.
#if defined(__x86_64__) && defined(__clang__)
#define GLYPHFALL_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define GLYPHFALL_AVX2_END _Pragma("clang attribute pop")
#elif defined(__x86_64__)
#define GLYPHFALL_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define GLYPHFALL_AVX2_END _Pragma("GCC pop_options")
#endif

// What dispatch() hands its body: whether this copy is the AVX2 one, as a constant, so that a
// branch on it to the wide helpers folds away and each copy keeps only its own.
template <bool kWide>
using Wide = std::bool_constant<kWide>;

template <class Fn>
[[gnu::flatten]] inline auto runBaseline(Fn& fn) {
  return fn(Wide<false>{});
}

#if defined(__x86_64__)
template <class Fn>
[[gnu::target("avx2"), gnu::flatten]] inline auto runAvx2(Fn& fn) {
  return fn(Wide<true>{});
}
#endif

template <class Fn>
inline auto dispatch(Fn&& fn) {
#if defined(__x86_64__)
  if (activePath() == Path::Avx2) return runAvx2(fn);
#endif
  return runBaseline(fn);
}

}  // namespace gpu::soft::simd
