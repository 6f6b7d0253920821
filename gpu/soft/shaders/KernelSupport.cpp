#include "gpu/soft/shaders/KernelSupport.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "gpu/soft/pixel/Simd.h"
#include "gpu/soft/pixel/SimdPath.h"

namespace gpu::soft {

SeparableSampler::SeparableSampler(const SampledImage& t, const Plane& u, const Plane& v, int x0, int x1,
                                   const int* channels, int channelCount)
    : texture_(t),
      v_(v),
      filter_(chooseFilter(t, u, v)),
      lanes_((x1 - x0 + 3) & ~3),
      groupEnd_(lanes_ / 4),
      stride_(static_cast<std::int32_t>(t.image.rowBytes)),
      channelCount_(channelCount) {
  // Texels are little-endian words: byte offset c is bits 8c to 8c + 7.
  for (int c = 0; c < channelCount; ++c) shifts_[c] = 8 * channels[c], sampledBits_ |= 0xFFu << shifts_[c];
  auto is = [&](std::initializer_list<int> shifts) {
    if (static_cast<int>(shifts.size()) != channelCount) return false;
    int c = 0;
    for (int shift : shifts)
      if (shifts_[c++] != shift) return false;
    return true;
  };
  layout_ = is({24})             ? Layout::Alpha
            : is({16, 8, 0})     ? Layout::BgrOfBgra
            : is({0, 8, 16})     ? Layout::RgbOfRgba
            : is({16, 8, 0, 24}) ? Layout::BgraOfBgra
            : is({0, 8, 16, 24}) ? Layout::RgbaOfRgba
                                 : Layout::Other;
  const int n = x1 - x0;
  for (int i = 0; i < n; ++i) {
    const Axis a = t.axisX(u.at(centre(x0 + i), 0.0f), filter_);
    first_[i] = a.first / 4, second_[i] = a.second / 4, weight_[i] = a.weight, keep_[i] = 1.0f - a.weight;
  }
  // The spare lanes of the last group read the first lane's texels with weight 0; lanes beyond it are never read.
  for (int i = n; i < lanes_; ++i) first_[i] = second_[i] = first_[0], weight_[i] = 0.0f, keep_[i] = 1.0f;
  texelMin_ = *std::min_element(first_, first_ + n), texelMax_ = *std::max_element(second_, second_ + n);
  texelMin_ = std::min(texelMin_, *std::min_element(second_, second_ + n));
  texelMax_ = std::max(texelMax_, *std::max_element(first_, first_ + n));
  if (t.alphaCoverage && channelCount == 1 && channels[0] == 3) {
    coverage_ = t.alphaCoverage;
    for (int g = 0; g < lanes_ / 4; ++g) {
      std::int32_t lo = first_[4 * g], hi = first_[4 * g];
      for (int i = 4 * g; i < 4 * g + 4; ++i) {
        lo = std::min({lo, first_[i], second_[i]});
        hi = std::max({hi, first_[i], second_[i]});
      }
      groupFirst_[g] = lo, groupLast_[g] = hi;
    }
  }
}

// The slot holding texel row `texelRow`, computed into the slot other than `keep`'s when missing.
int SeparableSampler::fetch(std::int32_t texelRow, std::int32_t keep) {
  for (int s = 0; s < 2; ++s)
    if (slots_[s].row == texelRow) return s;
  const int s = slots_[0].row == keep ? 1 : 0;
  Slot& slot = slots_[s];
  slot.row = texelRow;
  const std::int32_t offset = texelRow * stride_;
  // One texel word holds every channel: gather four words per side, then blend each channel.
  const std::uint8_t* row = texture_.image.data + offset;
  auto word = [row](std::int32_t texel) {
    std::uint32_t w;
    std::memcpy(&w, row + 4 * static_cast<std::size_t>(texel), 4);
    return static_cast<std::int32_t>(w);
  };
  slot.groups = 0;
  // Lanes that read only texels with alpha 0 blend to exactly +0: the row's non-zero extent is
  // looked up once, and groups of lanes beside it are zero-filled unread.
  AlphaCoverage::Box extent{texelMin_, 0, texelMax_, 0};
  if (coverage_) {
    extent = coverage_->box(texelMin_, texelMax_, texelRow, texelRow);
  }
  for (int i = 4 * groupBegin_; i < 4 * groupEnd_; i += 4) {
    if (coverage_ && (extent.empty() || groupLast_[i / 4] < extent.x0 || groupFirst_[i / 4] > extent.x1)) {
      simd::store(slot.h[0] + i, simd::splat(0.0f));
      continue;
    }
    const simd::I4 t0{word(first_[i]), word(first_[i + 1]), word(first_[i + 2]), word(first_[i + 3])};
    const simd::I4 t1{word(second_[i]), word(second_[i + 1]), word(second_[i + 2]), word(second_[i + 3])};
    // Texels whose sampled channels are all 0 blend to exactly +0 (weights are finite and
    // non-negative): dark stretches of a scene skip the blend, and their group stays clear.
    const simd::I4 sampled = (t0 | t1) & static_cast<std::int32_t>(sampledBits_);
    if (simd::allSet(sampled == 0)) {
      for (int c = 0; c < channelCount_; ++c) simd::store(slot.h[c] + i, simd::splat(0.0f));
      continue;
    }
    slot.groups |= std::uint64_t{1} << (i / 4);
    const simd::F4 w = simd::load(weight_ + i), keepWeight = simd::load(keep_ + i);
    blendGroup(slot, i, t0, t1, keepWeight, w);
  }
  return s;
}

namespace {
// The horizontal blend of each sampled channel of four lanes; constant shifts for the layouts the
// kernels use (alpha alone, red-green-blue and all four, in either byte order).
template <int... Shifts>
inline void blendChannels(float* const* h, int i, simd::I4 t0, simd::I4 t1, simd::F4 keep, simd::F4 w) {
  int c = 0;
  ((simd::store(h[c++] + i, simd::channel(t0, Shifts) * keep + simd::channel(t1, Shifts) * w)), ...);
}
}  // namespace

void SeparableSampler::blendGroup(Slot& slot, int i, simd::I4 t0, simd::I4 t1, simd::F4 keep, simd::F4 w) {
  float* h[4] = {slot.h[0], slot.h[1], slot.h[2], slot.h[3]};
  switch (layout_) {
    case Layout::Alpha: return blendChannels<24>(h, i, t0, t1, keep, w);
    case Layout::BgrOfBgra: return blendChannels<16, 8, 0>(h, i, t0, t1, keep, w);
    case Layout::RgbOfRgba: return blendChannels<0, 8, 16>(h, i, t0, t1, keep, w);
    case Layout::BgraOfBgra: return blendChannels<16, 8, 0, 24>(h, i, t0, t1, keep, w);
    case Layout::RgbaOfRgba: return blendChannels<0, 8, 16, 24>(h, i, t0, t1, keep, w);
    case Layout::Other: break;
  }
  for (int c = 0; c < channelCount_; ++c)
    simd::store(slot.h[c] + i, simd::channel(t0, shifts_[c]) * keep + simd::channel(t1, shifts_[c]) * w);
}

SeparableSampler::Rows SeparableSampler::rows(const Axis& a) {
  const auto [upper, lower] = simd::dispatch([&](bool) {
    const int u = fetch(a.first, a.second);
    return std::pair{u, fetch(a.second, a.first)};
  });
  Rows r{};
  for (int c = 0; c < channelCount_; ++c) r.upper[c] = slots_[upper].h[c], r.lower[c] = slots_[lower].h[c];
  r.weight = a.weight;
  r.upperGroups = slots_[upper].groups;
  r.lowerGroups = slots_[lower].groups;
  return r;
}

}  // namespace gpu::soft
