#include "render/gpu/soft/exec/BlurKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/gpu/soft/pixel/Simd.h"
#include "render/gpu/soft/pixel/SimdPath.h"

namespace gpu::soft {
namespace {
using namespace simd;

constexpr int kRowsPerTask = 8;
// Texels per block of the zero-skipping.
constexpr int kBlock = 16;

// A texel's four channels in memory order, as floats.
inline F4 texel(const std::uint8_t* p) {
  return unormToFloat(I4{p[0], p[1], p[2], p[3]});
}
}  // namespace

// Each output texel is w0 * centre + sum over k of wk * (left k + right k), its four channels in
// one vector; reads outside take the edge texel (Clamp) or zero.
void BlurExecutor::run(WorkerPool& workers, const Image& src, const Image& dst, const std::vector<float>& weights,
                       EdgeMode edge) {
  if (!src.valid() || !dst.valid() || src.width != dst.width || src.height != dst.height || weights.empty()) return;
  const int width = src.width, height = src.height;
  const int r = static_cast<int>(weights.size()) - 1;
  const auto rowTexels = static_cast<std::size_t>(width);
  horizontal_.resize(rowTexels * static_cast<std::size_t>(height));
  const int tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
  const bool clampEdges = edge == EdgeMode::Clamp;
  splatted_.resize(weights.size());
  for (std::size_t k = 0; k < weights.size(); ++k) splatted_[k] = splat(weights[k]);
  const F4* w = splatted_.data();
  // One line of scratch per task, kept for the next run.
  if (lines_.size() < static_cast<std::size_t>(tasks)) lines_.resize(static_cast<std::size_t>(tasks));
  for (int t = 0; t < tasks; ++t) lines_[static_cast<std::size_t>(t)].resize(static_cast<std::size_t>(width + 2 * r));

  // Which blocks of kBlock texels of each horizontal row read anything but one texel value over
  // their whole window (black, opaque rain background mostly): every output of such a block is
  // the same expression of the same inputs, so it is computed once and copied. The vertical pass
  // likewise computes a block once when all rows of its window are uniform there.
  const int blocks = (width + kBlock - 1) / kBlock;
  const int words = (blocks + 63) / 64;
  masks_.assign(static_cast<std::size_t>(words) * static_cast<std::size_t>(height), 0);
  if (counts_.size() < static_cast<std::size_t>(tasks)) counts_.resize(static_cast<std::size_t>(tasks));
  for (int t = 0; t < tasks; ++t) counts_[static_cast<std::size_t>(t)].resize(static_cast<std::size_t>(width + 2 * r + 1));

  auto horizontalRows = [&](int task) {
    // The row with r texels of edge or zero on each side, and how many changes of texel value
    // precede each position.
    std::vector<F4>& line = lines_[static_cast<std::size_t>(task)];
    std::vector<int>& before = counts_[static_cast<std::size_t>(task)];
    for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
      const std::uint8_t* in = src.row(y);
      for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x + r)] = texel(in + 4 * x);
      const F4 left = clampEdges ? line[static_cast<std::size_t>(r)] : splat(0.0f);
      const F4 right = clampEdges ? line[static_cast<std::size_t>(r + width - 1)] : splat(0.0f);
      for (int k = 0; k < r; ++k) line[static_cast<std::size_t>(k)] = left, line[static_cast<std::size_t>(r + width + k)] = right;
      auto wordAt = [&](int i) {  // the padded line's texel i as it was read
        std::uint32_t word = 0;
        if ((i >= r && i < r + width) || clampEdges) std::memcpy(&word, in + 4 * std::clamp(i - r, 0, width - 1), 4);
        return word;
      };
      before[0] = 0;
      std::uint32_t previous = wordAt(0);
      for (int i = 0; i < width + 2 * r; ++i) {
        const std::uint32_t word = wordAt(i);
        before[static_cast<std::size_t>(i) + 1] = before[static_cast<std::size_t>(i)] + (word != previous ? 1 : 0);
        previous = word;
      }
      F4* out = horizontal_.data() + rowTexels * static_cast<std::size_t>(y);
      std::uint64_t* mask = masks_.data() + static_cast<std::size_t>(words) * static_cast<std::size_t>(y);
      for (int b = 0; b < blocks; ++b) {
        const int x0 = b * kBlock, x1 = std::min(width, x0 + kBlock);
        // Output x reads padded texels x .. x + 2r; no change after the first of them.
        if (before[static_cast<std::size_t>(x1 + 2 * r)] == before[static_cast<std::size_t>(x0) + 1]) {
          const F4* c = line.data() + x0 + r;
          F4 acc = w[0] * c[0];
          for (int k = 1; k <= r; ++k) acc += w[k] * (c[-k] + c[k]);
          for (int x = x0; x < x1; ++x) out[x] = acc;
          continue;
        }
        mask[b / 64] |= std::uint64_t{1} << (b % 64);
        for (int x = x0; x < x1; ++x) {
          const F4* c = line.data() + x + r;
          F4 acc = w[0] * c[0];
          for (int k = 1; k <= r; ++k) acc += w[k] * (c[-k] + c[k]);
          out[x] = acc;
        }
      }
    }
  };
  auto horizontalRowsOnPath = [&](int task) { simd::dispatch([&] { horizontalRows(task); }); };
  workers.run(tasks, IndexTask(horizontalRowsOnPath));

  // Output in the destination's byte order: red and blue trade places between the two formats.
  const bool swap = src.bgra != dst.bgra;
  auto verticalRows = [&](int task) {
    F4* acc = lines_[static_cast<std::size_t>(task)].data();  // width <= the line's length
    auto rowAt = [&](int j) -> const F4* {
      if (j < 0 || j >= height) {
        if (!clampEdges) return nullptr;
        j = j < 0 ? 0 : height - 1;
      }
      return horizontal_.data() + rowTexels * static_cast<std::size_t>(j);
    };
    for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
      // Blocks not uniform in some row of y - r .. y + r (edge rows stand in for those beyond).
      std::uint64_t live[4] = {};
      const bool tracked = words <= 4;
      if (tracked)
        for (int j = std::max(0, y - r); j <= std::min(height - 1, y + r); ++j)
          for (int k = 0; k < words; ++k) live[k] |= masks_[static_cast<std::size_t>(words) * static_cast<std::size_t>(j) + static_cast<std::size_t>(k)];
      std::uint8_t* out = dst.row(y);
      const F4* centreRow = rowAt(y);
      for (int b = 0; b < blocks; ++b) {
        const int x0 = b * kBlock, x1 = std::min(width, x0 + kBlock);
        // A uniform block: its first column stands for all of them.
        const int xEnd = tracked && !((live[b / 64] >> (b % 64)) & 1) ? x0 + 1 : x1;
        for (int x = x0; x < xEnd; ++x) acc[x] = w[0] * centreRow[x];
        for (int k = 1; k <= r; ++k) {
          const F4 wk = w[k];
          const F4 *up = rowAt(y - k), *down = rowAt(y + k);
          if (up && down) {
            for (int x = x0; x < xEnd; ++x) acc[x] += wk * (up[x] + down[x]);
          } else if (up || down) {  // u + 0 is u: the missing side adds nothing
            const F4* one = up ? up : down;
            for (int x = x0; x < xEnd; ++x) acc[x] += wk * one[x];
          }
        }
        for (int x = xEnd; x < x1; ++x) acc[x] = acc[x0];
        for (int x = x0; x < x1; ++x) {
          I4 bytes = floatToUnorm(acc[x]);
          if (swap) bytes = __builtin_shuffle(bytes, I4{2, 1, 0, 3});
          std::uint8_t* p = out + 4 * x;
          for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(bytes[c]);
        }
      }
    }
  };
  auto verticalRowsOnPath = [&](int task) { simd::dispatch([&] { verticalRows(task); }); };
  workers.run(tasks, IndexTask(verticalRowsOnPath));
}

}  // namespace gpu::soft
